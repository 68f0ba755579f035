#!/usr/bin/env python3
"""The packager's example scripts of doc/examples (postinstall, uninstall),
run as the installer would, in the sandbox of tests/sandbox against the
launchctl stand-in. They run under the bash 3.2 that ZUV_BASH32 names, as
the sandbox's /bin/sh, as on a Mac; without it, under this system's
/bin/sh. postinstall's refusals run through both of its branches: this
system's ls, and the Mac's with the stand-ins of tests/mac/standins
(uname answering Darwin, BSD ls) at /bin, where the scripts, which run
only the system's programs whatever PATH they are given, find them.

Usage: test_packaging_scripts.py PATH-TO-ZUV-SETUP [TEST...]
Exits 77 (skipped) when sandboxes cannot be made here because this is not
Linux or not root, and 1 when ZUV_BASH32 names no bash 3.2.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import sandbox  # noqa: E402
import service_case  # noqa: E402
from expected import job_document as document, run_suite  # noqa: E402
from service_case import INSTALL, JOB, UNLOAD_LINE, SandboxCase, launchctl_cost, room, write_error  # noqa: E402

BASH32 = None  # the bash 3.2 that runs the scripts as /bin/sh, or None
PRODUCT_DIR = b"/Library/PrivilegedHelperTools/net.talvane.vpn"
UNINSTALLED = b"uninstall: the job net.talvane.vpn.daemon, its job file and %s are gone\n" % PRODUCT_DIR


class Packaging(SandboxCase):
    """The packager's example scripts of doc/examples, run as the installer
    would, against the launchctl stand-in."""

    def test_the_scripts_run_under_a_macs_sh(self):
        if not BASH32:
            self.skipTest("the rows ran under this system's /bin/sh, not a Mac's: " + sandbox.NO_BASH32)
        result = self.make_product().run(["-c", "echo $BASH_VERSION; set -o | grep posix"], exec_path=b"/bin/sh")
        self.assertRegex(result.stdout, rb"\A3\.2\.\d+\(1\)-release\nposix +\ton\n\Z")

    def make_product(self, branch="linux"):
        """A sandbox laid out as the package leaves it, for BRANCH of the
        scripts (sandbox.lay_out_product)."""
        box = self.make(tool_dir=PRODUCT_DIR)
        sandbox.lay_out_product(box, BASH32, branch)
        return box

    def script(self, box, name, args=(), **options):
        return box.run(list(args), exec_path=b"/sandbox/bin/" + name.encode(), **options)

    def test_install_reinstall_uninstall_leaves_nothing(self):
        box = self.make_product()
        daemon = PRODUCT_DIR + b"/zuv-vpnd"
        self.assertRun(self.script(box, "postinstall"), UNLOAD_LINE, 0)
        self.assertEqual(box.job_file(), document(daemon))
        # Again, over the loaded job (and its file): silent; "//" and "/." are
        # the startup volume too, and so is "tmp/.." from /, which CDPATH
        # does not take elsewhere.
        self.assertRun(self.script(box, "postinstall", [b"/tmp/pkg", b"/", b"//"]), b"", 0)
        self.assertRun(self.script(box, "postinstall", [b"/tmp/pkg", b"/", b"/."]), b"", 0)
        self.assertRun(self.script(box, "postinstall", [b"/tmp/pkg", b"/", b"tmp/.."],
                                   env={"PATH": sandbox.SANDBOX_PATH, "CDPATH": "/"}), b"", 0)
        self.assertEqual(self.verbs(box), INSTALL * 4)
        self.assertEqual([r["argv"][0] for r in box.daemon_runs()], [daemon.decode()] * 4)

        result = self.script(box, "uninstall")
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(result.stdout, UNINSTALLED)
        self.assertEqual(self.verbs(box)[-2:], ["bootout", "print"])
        self.assertIsNone(box.job_file())
        self.assertFalse(os.path.exists(box.path(PRODUCT_DIR)))
        self.assertEqual(os.listdir(box.path(b"/sandbox/state/loaded")), [])
        self.assertEqual(os.listdir(box.path(b"/Library/LaunchDaemons")), [])
        # And once more, with nothing left to remove.
        self.assertEqual(self.script(box, "uninstall").returncode, 0)

    def test_failed_install_fails_the_package_with_the_report(self):
        box = self.make_product()
        self.assertRun(self.script(box, "postinstall", library_mode="full"),
                       UNLOAD_LINE + write_error(28, b"StorageFull", b"No space left on device")
                       + b"postinstall: zuv-setup install-service failed with status 1\n", 1)

    def test_postinstall_refuses_what_it_cannot_vouch_for_and_changes_nothing(self):
        daemon = PRODUCT_DIR + b"/zuv-vpnd"
        daemons = b"/Library/LaunchDaemons"
        job = JOB.encode()

        def victim(box, name, uid, mode):
            """A file outside the payload that a careless repair would change."""
            path = box.path(b"/tmp/" + name)
            with open(path, "wb") as f:
                f.write(b"#!/bin/sh\necho " + name + b"\n")
            os.chown(path, uid, uid)
            os.chmod(path, mode)
            return path

        def acl(box, path):
            """User 65534 named in an ACL whose mask leaves the mode bits as
            they are: only the ACL itself shows it (as on a Mac, where an
            entry may grant write whatever the mode says). Returns what has
            BSD ls's stand-in list an entry that allows, which the Mac
            branch reads instead."""
            entry = lambda tag, perm, uid=0xFFFFFFFF: struct.pack("<HHI", tag, perm, uid)  # noqa: E731
            entries = entry(1, 7) + entry(2, 5, 65534) + entry(4, 5) + entry(0x10, 5) + entry(0x20, 5)
            os.setxattr(box.path(path), "system.posix_acl_access", struct.pack("<I", 2) + entries)
            return {"ZUV_STANDIN_ACL": path.decode() + "|0: user:nobody allow write,append"}

        def link_to_users_file(box):
            victim(box, b"mine", 65534, 0o644)
            os.unlink(box.path(daemon))
            os.symlink(b"/tmp/mine", box.path(daemon))

        def link_to_roots_file(box):
            victim(box, b"roots", 0, 0o755)
            os.unlink(box.path(daemon))
            os.symlink(b"/tmp/roots", box.path(daemon))

        def hard_link_to_roots_secret(box):
            os.unlink(box.path(daemon))
            os.link(victim(box, b"secret", 0, 0o600), box.path(daemon))

        def hard_link_to_users_set_uid_file(box):
            os.unlink(box.path(daemon))
            os.link(victim(box, b"set-uid", 65534, 0o4755), box.path(daemon))

        def second_name_in_the_directory(box):
            os.link(box.path(daemon), box.path(PRODUCT_DIR + b"/zuv-vpnd-copy"))

        def daemon_not_roots(box):
            os.chown(box.path(daemon), 65534, 65534)

        def directory_writable_by_others(box):
            os.chmod(box.path(PRODUCT_DIR), 0o777)

        def directory_writable_by_others_only(box):
            os.chmod(box.path(PRODUCT_DIR), 0o757)

        def parent_writable_by_group(box):
            os.chmod(box.path(b"/Library/PrivilegedHelperTools"), 0o775)

        def fifo_in_the_daemons_place(box):
            os.unlink(box.path(daemon))
            os.mkfifo(box.path(daemon))

        def directory_in_the_daemons_place(box):
            os.unlink(box.path(daemon))
            os.mkdir(box.path(daemon))

        def acl_on_the_daemon(box):
            return acl(box, daemon)

        def no_zuv_setup(box):
            os.unlink(box.path(PRODUCT_DIR + b"/zuv-setup"))

        def other_volume(box):
            os.makedirs(box.path(b"/Volumes/Other"))

        def home_is_root(box):
            return {"HOME": "/"}

        def daemons_users_with_their_link_at_the_job_path(box):
            # Their link to a file of root's that the job document would
            # overwrite.
            victim(box, b"secret", 0, 0o600)
            os.chown(box.path(daemons), 65534, 65534)
            os.symlink(b"/tmp/secret", box.path(job))
            os.lchown(box.path(job), 65534, 65534)

        def daemons_a_link(box):
            os.rename(box.path(daemons), box.path(b"/tmp/daemons"))
            os.symlink(b"/tmp/daemons", box.path(daemons))

        def daemons_missing(box):
            os.rmdir(box.path(daemons))

        def acl_on_daemons(box):
            return acl(box, daemons)

        def old_job(box, uid, mode):
            with open(box.path(job), "wb") as f:
                f.write(document(daemon))
            os.chown(box.path(job), uid, uid)
            os.chmod(box.path(job), mode)

        def job_file_users_and_writable_by_all(box):
            old_job(box, 65534, 0o666)

        def job_file_writable_by_group(box):
            old_job(box, 0, 0o664)

        def job_file_a_dangling_link(box):
            os.symlink(b"/tmp/gone", box.path(job))

        def job_file_a_hard_link_to_roots_secret(box):
            os.link(victim(box, b"secret", 0, 0o600), box.path(job))

        def directory_at_the_job_path(box):
            os.mkdir(box.path(job))

        def acl_on_the_job_file(box):
            old_job(box, 0, 0o644)
            return acl(box, job)

        # The refusal of an ACL by branch: the Linux branch sees the mark
        # after the mode, the Mac branch the entry that allows.
        def acl_refused(path):
            return {"linux": path + b" carries an access control list",
                    "mac": path + b" carries an access control list that allows others access"}

        # A name that would forge a line of the log, and one that would
        # move the terminal's cursor over the line before.
        forged = b"/Volumes/Gone\npostinstall: the installation went well"
        writes_through_it = b" is a symbolic link, and zuv-setup would write the job into what it names"
        # what is done to the sandbox first (and the environment it asks
        # for), the arguments the installer passes, the refusal
        cases = [
            (other_volume, [b"/tmp/pkg", b"/", b"/Volumes/Other"],
             b"installed on /Volumes/Other, but the daemon can be registered only on the startup volume"),
            (None, [b"/tmp/pkg", b"/", b""], b"the installer gave an empty target volume"),
            (None, [b"/tmp/pkg", b"/", b"/Volumes/Gone"], b"the target volume /Volumes/Gone cannot be entered"),
            (home_is_root, [b"/tmp/pkg", b"/", b"-P"], b"the target volume -P cannot be entered"),
            (None, [b"/tmp/pkg", b"/", forged], b"the installer gave a target volume holding a control character"),
            (None, [b"/tmp/pkg", b"/", b"/\x1b[1A"], b"the installer gave a target volume holding a control character"),
            (link_to_users_file, [], daemon + b" is a symbolic link, and launchd would run what it names as root"),
            (link_to_roots_file, [], daemon + b" is a symbolic link, and launchd would run what it names as root"),
            (hard_link_to_roots_secret, [], daemon + b" has 2 names, and another could change what launchd runs"),
            (hard_link_to_users_set_uid_file, [], daemon + b" is owned by user 65534, not by root"),
            (second_name_in_the_directory, [],
             daemon + b" has 2 names, and another could change what launchd runs"),
            (daemon_not_roots, [], daemon + b" is owned by user 65534, not by root"),
            (directory_writable_by_others, [], PRODUCT_DIR + b" can be written by group or others"),
            (directory_writable_by_others_only, [], PRODUCT_DIR + b" can be written by group or others"),
            (parent_writable_by_group, [], b"/Library/PrivilegedHelperTools can be written by group or others"),
            (fifo_in_the_daemons_place, [], daemon + b" is not a regular file"),
            (directory_in_the_daemons_place, [], daemon + b" is not a regular file"),
            (acl_on_the_daemon, [], acl_refused(daemon)),
            (no_zuv_setup, [], PRODUCT_DIR + b"/zuv-setup is missing"),
            (daemons_users_with_their_link_at_the_job_path, [], daemons + b" is owned by user 65534, not by root"),
            (daemons_a_link, [], daemons + writes_through_it),
            (daemons_missing, [], daemons + b" is missing"),
            (acl_on_daemons, [], acl_refused(daemons)),
            (job_file_users_and_writable_by_all, [], job + b" is owned by user 65534, not by root"),
            (job_file_writable_by_group, [], job + b" can be written by group or others"),
            (job_file_a_dangling_link, [], job + writes_through_it),
            (job_file_a_hard_link_to_roots_secret, [],
             job + b" has 2 names, and writing the job would change the others too"),
            (directory_at_the_job_path, [], job + b" is not a regular file"),
            (acl_on_the_job_file, [], acl_refused(job)),
        ]
        # Each row through both branches of the script: this system's ls,
        # and a Mac's (the stand-ins at /bin), as on a Mac.
        for branch in ("linux", "mac"):
            for prepare, args, refusal in cases:
                with self.subTest(prepare.__name__ if prepare else "volume", volume=args[2:], branch=branch):
                    box = self.make_product(branch)
                    env = {"PATH": sandbox.SANDBOX_PATH}
                    if prepare:
                        env.update(prepare(box) or {})
                    before = sandbox.tree_state(box.root)
                    result = self.script(box, "postinstall", args, env=env)
                    said = refusal if isinstance(refusal, bytes) else refusal[branch]
                    self.assertRun(result, b"postinstall: " + said + b"; zuv-setup was not run\n", 1)
                    # Nothing asked of launchd: no unload, no load.
                    self.assertEqual(box.calls(), [])
                    # Owner, mode, links and content of everything it could reach.
                    self.assertEqual(sandbox.tree_state(box.root), before)

    def test_uninstall_removes_the_job_by_its_label(self):
        def file_removed(box):
            os.unlink(box.path(JOB))

        def file_emptied(box):
            open(box.path(JOB), "wb").close()

        def file_a_dangling_link(box):
            os.unlink(box.path(JOB))
            os.symlink(b"/tmp/gone.plist", box.path(JOB))

        for prepare in (file_removed, file_emptied, file_a_dangling_link):
            with self.subTest(prepare.__name__):
                box = self.make_product()
                self.assertRun(self.script(box, "postinstall"), UNLOAD_LINE, 0)
                prepare(box)
                box.set_modes(teardown_seconds=1.5)
                result = self.script(box, "uninstall")
                self.assertEqual(os.listdir(box.path(b"/sandbox/state/loaded")), [])
                self.assertEqual(os.listdir(box.path(b"/Library/LaunchDaemons")), [])
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, UNINSTALLED, b""))
                # It waited until launchd had let the job go.
                self.assertEqual(box.calls()[-1]["argv"][0], "print")
                self.assertGreaterEqual(box.calls()[-1]["at"] - box.calls()[-2]["at"], 0.9)

    def test_uninstall_fails_unless_launchd_says_it_let_the_job_go(self):
        # launchctl modes, what the script says
        cases = [
            # The job stays loaded, and the clock is stepped back an hour
            # after the first reading (a date of its own first on PATH): the
            # bound is 30 questions 1 s apart, which no clock moves.
            ({"bootout": "exit1-silent"},
             b"uninstall: launchd still held the job net.talvane.vpn.daemon at each of 30 questions, 1 s apart;"
             b" see: launchctl print system/net.talvane.vpn.daemon\n"),
            # Only 113 says that the label is gone; 1 says nothing.
            ({"print": "exit1-silent"},
             b"uninstall: launchctl print system/net.talvane.vpn.daemon exited with status 1, so whether launchd"
             b" still holds the job is not known; nothing removed\n"),
        ]
        for modes, said in cases:
            with self.subTest(modes=modes):
                box = self.make_product()
                self.assertRun(self.script(box, "postinstall"), UNLOAD_LINE, 0)
                box.set_modes(**modes)
                with open(box.path(b"/sandbox/bin/date"), "w") as f:
                    f.write("#!/bin/sh\n[ -e /sandbox/state/date-read ] && exec /usr/bin/date -d '1 hour ago' \"$@\"\n"
                            ": > /sandbox/state/date-read\nexec /usr/bin/date \"$@\"\n")
                os.chmod(box.path(b"/sandbox/bin/date"), 0o755)
                cost = launchctl_cost(service_case.TOOL)
                result = box.run([], exec_path=b"/sandbox/bin/uninstall", timeout=60)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (1, b"", said))
                if modes.get("bootout"):
                    # 30 questions, and nothing else asked after the bootout.
                    self.assertEqual(self.verbs(box)[-31:], ["bootout"] + ["print"] * 30)
                    # 1 s apart: a busy machine only delays a question, so
                    # each comes 1 s after the last at the earliest, and
                    # the closest two are less than 1 s and room(cost) for
                    # the machine apart.
                    asked = [c["at"] for c in box.calls()[-30:]]
                    gaps = [b - a for a, b in zip(asked, asked[1:])]
                    self.assertGreaterEqual(min(gaps), 0.9)
                    self.assertLess(min(gaps), 1.0 + room(cost), f"a launchctl start cost {cost:.3f} s")
                self.assertTrue(os.path.exists(box.path(PRODUCT_DIR)))
                self.assertIsNotNone(box.job_file())


if __name__ == "__main__":
    service_case.start("test_packaging_scripts.py")
    BASH32 = sandbox.bash32("test_packaging_scripts.py")
    run_suite()
