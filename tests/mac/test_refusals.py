#!/usr/bin/env python3
"""The refusals that the scripts make on Linux, each one line on standard
error, with nothing done: tools/macos/test-on-mac off a Mac, and its
launchd scripts (test-launchd, test-package, measure-reload) off a Mac,
without root and without ZUV_SYSTEM_TEST=1; tools/install-deps run by
another user with something to install (a stand-in apt-get notes any
call); tests/bash32/build given an archive that is not bash 3.2.48's;
and a sandbox suite started as root on Linux where no sandbox can
be made, which fails with the cause (status 1), never skips. Each script
runs from a copy in a tree that every user can reach, since the tree
itself may stand where only root can (a clone in /root); the refusals come
before a script reads anything of its tree but what it sources. Then what
tools/install-deps does as root on Debian 12, in a throw-away root
(tests/sandbox/run-in-sandbox) whose dpkg-query and apt-get are stand-ins
(apt_standin.py): what it counts as installed, what it records for the
undo (before apt changes anything, and however apt ends: stopped by a
signal too), that it removes nothing and keeps the .deb files that apt's
cache held, that it refuses a record's path that is not root's alone, and
what its undo removes, keeping what was there before. And the packager's example scripts
(doc/examples), in a throw-away root with the launchctl stand-in, through
both branches (this system's ls, and a Mac's: stand-ins of uname and BSD ls
in the root's /bin), under bash 3.2 as /bin/sh where ZUV_BASH32 names one:
they run no program of a directory that PATH puts first, refuse a target
volume that could forge or hide a line of the log without repeating it, and
uninstall removes nothing below a directory that is not root's alone.

Usage: test_refusals.py
Exits 77 (skipped) off Linux; the rows that switch users, and those of a
throw-away root, need root.
"""
import contextlib
import json
import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests"))
sys.path.insert(0, os.path.join(ROOT, "tests", "sandbox"))
from expected import run_suite  # noqa: E402
import sandbox  # noqa: E402

NOBODY = 65534
BASH32 = os.environ.get("ZUV_BASH32", "")


# What the scripts source or read, copied with each.
SOURCED = ["tools/lib.sh", "tools/macos/for-real.sh", "src/macos/launchd_words.def"]


@contextlib.contextmanager
def copy_of(script):
    """A copy of SCRIPT (a path under tools/), with what the scripts source
    or read, in a new tree that every user can reach; yields the tree."""
    with tempfile.TemporaryDirectory() as tree:
        os.chmod(tree, 0o755)
        for name in [script] + SOURCED:
            os.makedirs(os.path.join(tree, os.path.dirname(name)), exist_ok=True)
            shutil.copy(os.path.join(ROOT, name), os.path.join(tree, name))
        yield tree


def run(tree, script, args, env=None, user=None):
    """Runs TREE's SCRIPT with ARGS, as USER (None: as we are), without
    ZUV_SYSTEM_TEST unless ENV sets it."""
    command = [os.path.join(tree, script)] + args
    if user is not None:
        command = ["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups"] + command
    environment = {k: v for k, v in os.environ.items() if k != "ZUV_SYSTEM_TEST"}
    environment.update(env or {})
    return subprocess.run(command, capture_output=True, env=environment, stdin=subprocess.DEVNULL)


class Refusals(unittest.TestCase):
    def test_test_on_mac_refuses_off_a_mac_and_without_root_or_the_switch(self):
        def not_a_mac(name):
            return b"%s: this is not a Mac (Linux); on Linux run tools/test-all\n" % name

        # what is run, the environment, as whom (None: as we are), what it must say
        cases = [("tools/macos/test-on-mac", {}, None, not_a_mac(b"test-on-mac"))]
        for script in ("tools/macos/test-launchd", "tools/macos/test-package", "tools/macos/measure-reload"):
            name = os.path.basename(script).encode()
            cases += [
                (script, {"ZUV_SYSTEM_TEST": "1"}, NOBODY, b"%s: it installs a launch daemon and needs root (sudo)\n" % name),
                (script, {}, None, b"%s: it changes this machine's launchd; set ZUV_SYSTEM_TEST=1 on a "
                                   b"throw-away VM or CI runner\n" % name),
                (script, {"ZUV_SYSTEM_TEST": "1"}, None, not_a_mac(name)),
            ]
        for script, env, user, said in cases:
            with self.subTest(script=script, env=env, user=user):
                if (user is not None or script != "tools/macos/test-on-mac") and os.geteuid() != 0:
                    self.skipTest("the launchd scripts' rows need root (to be root, or to switch users)")
                with copy_of(script) as tree:
                    result = run(tree, script, [], env, user)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (2, b"", said))

    def test_bash32_build_refuses_an_archive_that_is_not_bash_3_2_48(self):
        # A copy of the archive with one byte changed, and none at all: a
        # refusal that names the archive, and no build directory made.
        with open(os.path.join(ROOT, "tests/bash32/bash-3.2.48.tar.gz"), "rb") as f:
            archive = bytearray(f.read())
        archive[len(archive) // 2] ^= 1
        for case, content in (("changed", bytes(archive)), ("missing", None)):
            with self.subTest(case=case), tempfile.TemporaryDirectory() as tree:
                os.makedirs(os.path.join(tree, "tests/bash32"))
                shutil.copy(os.path.join(ROOT, "tests/bash32/build"), os.path.join(tree, "tests/bash32/build"))
                if content is not None:
                    with open(os.path.join(tree, "tests/bash32/bash-3.2.48.tar.gz"), "wb") as f:
                        f.write(content)
                out = os.path.join(tree, "out")
                result = subprocess.run([os.path.join(tree, "tests/bash32/build"), out], capture_output=True,
                                        stdin=subprocess.DEVNULL, timeout=60)
                self.assertEqual((result.returncode, result.stdout), (1, b""), result.stderr)
                said = b"does not match the SHA-256 of bash 3.2.48" if content else b"cannot read"
                self.assertIn(said, result.stderr)
                self.assertFalse(os.path.exists(out))

    def test_install_deps_names_the_command_for_root_and_installs_nothing(self):
        if os.geteuid() != 0:
            self.skipTest("install-deps' refusal of another user needs root to switch to one")

        said = (b"install-deps: needs root to install: zuv-no-such-package; as root (sudo, or su - where there is no"
                b" sudo), run: tools/install-deps zuv-no-such-package\n")
        with copy_of("tools/install-deps") as tree:
            os.mkdir(os.path.join(tree, "bin"))
            calls = os.path.join(tree, "apt-get-calls")
            open(calls, "w").close()
            os.chmod(calls, 0o666)
            with open(os.path.join(tree, "bin", "apt-get"), "w") as f:
                f.write("#!/bin/sh\necho \"$*\" >> %s\n" % calls)
            os.chmod(os.path.join(tree, "bin", "apt-get"), 0o755)
            env = {"PATH": os.path.join(tree, "bin") + ":/usr/bin:/bin"}
            result = run(tree, "tools/install-deps", ["zuv-no-such-package"], env, NOBODY)
            with open(calls) as f:
                apt_get = f.read()
        self.assertEqual((result.returncode, result.stdout, result.stderr, apt_get), (1, b"", said, ""))


RECORD = "/var/lib/zuv-setup-dev/installed-packages"


def package(name, state="installed", want="install", arch="amd64", same=False):
    """A package as the stand-in's dpkg database holds it."""
    return [name, arch, same, want, state]


class ThrowAwayRootCase(unittest.TestCase):
    """A case whose rows run as root in a throw-away root (a sandbox): it is
    skipped where none can be made for want of Linux or root, and fails
    with the cause where one cannot be made otherwise."""

    def setUp(self):
        why_not = sandbox.can_run()
        if why_not and why_not[1]:
            self.skipTest(why_not[0])
        if why_not:
            self.fail("cannot make a throw-away root: " + why_not[0])


class InstallDepsOnDebian(ThrowAwayRootCase):
    """tools/install-deps run as root in a throw-away Debian 12 root."""

    def install_deps(self, args, dpkg, record=None, plan="", install=None, depends=None, prepare=None):
        """Runs install-deps ARGS over the packages DPKG, with RECORD (text,
        or None) as an earlier run left it, apt-get's PLAN (what install -s
        prints), what its install does (INSTALL, as apt_standin.py takes
        it) and which packages depend on which (DEPENDS), after PREPARE(the
        root) if given; returns (status, stdout, stderr, apt-get's calls,
        the record or None, the packages of dpkg's database after). The
        root stays in self.root."""
        root = self.root = tempfile.mkdtemp(prefix="zuv-install-deps-")
        self.addCleanup(shutil.rmtree, root, ignore_errors=True)

        def write(path, text, mode=0o644):
            os.makedirs(os.path.dirname(root + path), exist_ok=True)
            with open(root + path, "w") as f:
                f.write(text)
            os.chmod(root + path, mode)
        write("/etc/os-release", 'ID=debian\nVERSION_ID="12"\n')
        # Debian's awk is a link through /etc/alternatives.
        os.mkdir(root + "/etc/alternatives")
        os.symlink(os.path.realpath("/usr/bin/awk"), root + "/etc/alternatives/awk")
        for script in ("tools/install-deps", "tools/lib.sh", "tools/packages.txt"):
            with open(os.path.join(ROOT, script)) as f:
                write("/tree/" + script, f.read(), 0o755)
        with open(os.path.join(HERE, "apt_standin.py")) as f:
            standin = f.read()
        for name in ("dpkg-query", "apt-get"):
            write("/standins/" + name, standin, 0o755)
        write("/state/dpkg.json", json.dumps(dpkg))
        write("/state/apt-get-calls", "")
        write("/state/plan", plan)
        write("/state/install.json", json.dumps(install or {}))
        write("/state/depends.json", json.dumps(depends or {}))
        os.makedirs(root + "/var/lib", exist_ok=True)
        if record is not None:
            write(RECORD, record)
        if prepare:
            prepare(root)
        result = subprocess.run([sandbox.RUN_IN_SANDBOX, root, "plain", "", "--", "/usr/bin/env", "-i",
                                 "PATH=/standins:/usr/bin:/bin", "/tree/tools/install-deps"] + args,
                                capture_output=True, stdin=subprocess.DEVNULL, timeout=60)
        with open(root + "/state/apt-get-calls") as f:
            calls = f.read().splitlines()
        with open(root + "/state/dpkg.json") as f:
            after = json.load(f)
        try:
            with open(root + RECORD) as f:
                record = f.read()
        except (FileNotFoundError, IsADirectoryError):
            record = None
        return result.returncode, result.stdout.decode(), result.stderr.decode(), calls, record, after

    def test_records_what_it_added_and_removes_nothing(self):
        update = "update -qq"
        plan = "install -s -qq --no-install-recommends "
        install = "install -y -qq --no-install-recommends --no-remove "
        guile = package("make-guile")
        # what it is given, dpkg's packages, the record before, apt-get's
        # plan, what its install does; status, stdout, stderr, apt-get's
        # calls, the record after (and dpkg's packages after, where nothing
        # was installed or a package was to be removed: as before)
        cases = {
            "a held package is installed": (
                ["cmake", "make"], [package("cmake", want="hold"), package("make")], None, "", None,
                0, "install-deps: everything is installed\n", "", [], None),
            "what was not there before, with what came with it, is recorded": (
                ["cmake", "make"],
                [package("cmake", want="hold"), package("old-lib", state="config-files"),
                 package("libc6", same=True), package("libunpacked", state="unpacked")],
                None, "Inst make (4.3-4.1 Debian:12.11/stable [amd64])\n",
                {"add": [package("make"), package("libfoo", same=True), package("old-lib"),
                         package("libunpacked")]},
                0, "install-deps: installing make\n"
                "install-deps: apt-get is downloading and installing them, with what they need (minutes on a slow mirror)\ninstall-deps: done; it added 3 packages, listed in %s\n" % RECORD,
                "", [update, plan + "make", install + "make"], "purge libfoo:amd64\npurge make\nremove old-lib\n"),
            "a later run adds only what it added": (
                ["make", "cmake"], [package("make"), package("aaa", state="config-files")],
                "aaa\ncmake-data\nmake\n", "", {"add": [package("cmake"), package("cmake-data")]},
                0, "install-deps: installing cmake\n"
                "install-deps: apt-get is downloading and installing them, with what they need (minutes on a slow mirror)\ninstall-deps: done; it added 2 packages, listed in %s\n" % RECORD,
                "", [update, plan + "cmake", install + "cmake"],
                "purge aaa\npurge cmake\npurge cmake-data\npurge make\n"),
            "a package that apt would remove is named, and nothing installed": (
                ["make"], [guile], None, "Remv make-guile [4.3-4.1]\nInst make (4.3-4.1 Debian:12.11/stable [amd64])\n",
                {"add": [package("make")], "remove": ["make-guile"]},
                1, "install-deps: installing make\n",
                "install-deps: apt-get would remove make-guile to install make; nothing was installed or removed;"
                " to go ahead, remove it by hand first\n", [update, plan + "make"], None),
            "apt-get removes nothing when its plan changed meanwhile": (
                ["make"], [guile], None, "Inst make (4.3-4.1 Debian:12.11/stable [amd64])\n",
                {"add": [package("make")], "remove": ["make-guile"]},
                1, "install-deps: installing make\ninstall-deps: apt-get is downloading and installing them, with what they need (minutes on a slow mirror)\n",
                "E: Packages need to be removed but remove is disabled.\n"
                "install-deps: apt-get failed; it added no package\n", [update, plan + "make", install + "make"], None),
            "what a failed install added is recorded": (
                ["make"], [], None, "", {"add": [package("make", state="half-configured")], "status": 100,
                                         "say": "E: Sub-process /usr/bin/dpkg returned an error code (1)\n"},
                1, "install-deps: installing make\ninstall-deps: apt-get is downloading and installing them, with what they need (minutes on a slow mirror)\n",
                "E: Sub-process /usr/bin/dpkg returned an error code (1)\n"
                "install-deps: apt-get failed; it added 1 package, listed in %s\n" % RECORD,
                [update, plan + "make", install + "make"], "purge make\n"),
        }
        for name, (args, dpkg, record, plan_text, change, status, stdout, stderr, calls, record_after) in cases.items():
            with self.subTest(name):
                result = self.install_deps(args, dpkg, record, plan_text, change)
                self.assertEqual(result[:5], (status, stdout, stderr, calls, record_after))
                if change is None or "remove" in change:
                    self.assertEqual(result[5], dpkg)

    def test_what_the_plan_adds_is_recorded_first_and_what_was_added_however_apt_ends(self):
        # apt's plan adds make, libfoo and old-lib (of which only the
        # configuration was left); what apt installed when it ended, by the
        # signal that stopped both it and the run, or of itself
        plan = ("Inst make (4.3-4.1 Debian:12.11/stable [amd64])\nInst libfoo (1.0 Debian:12.11/stable [amd64])\n"
                "Inst old-lib (2.0 Debian:12.11/stable [amd64])\nInst cmake [3.25.1-1] (3.25.1-2 Debian:12.11)\n")
        dpkg = [package("cmake"), package("old-lib", state="config-files", want="deinstall")]
        first = "purge libfoo\npurge make\nremove old-lib\n"
        # What bash says of apt-get, ended by the signal, before the line.
        bash_says = {"INT": "", "TERM": "Terminated\n", "HUP": "Hangup\n"}
        cases = []
        for name in ("INT", "TERM", "HUP"):
            cases += [
                ("stopped by SIG%s once all was installed" % name,
                 {"add": [package("make"), package("libfoo"), package("old-lib")], "signal": name},
                 bash_says[name] + "install-deps: stopped by SIG%s while apt-get ran; it added 3 packages, listed"
                 " in %s\n" % (name, RECORD), first),
                ("stopped by SIG%s part-way" % name, {"add": [package("make")], "signal": name},
                 bash_says[name] + "install-deps: stopped by SIG%s while apt-get ran; it added 1 package, listed"
                 " in %s\n" % (name, RECORD), "purge make\n"),
            ]
        cases.append(("stopped before it added anything", {"signal": "TERM"},
                      "Terminated\ninstall-deps: stopped by SIGTERM while apt-get ran; it added no package\n", None))
        for name, change, said, record in cases:
            with self.subTest(name):
                status, stdout, stderr, _, after, _ = self.install_deps(["make"], dpkg, None, plan, change)
                with open(self.root + "/state/record-when-apt-started") as f:
                    self.assertEqual(f.read(), first)
                self.assertEqual((status, stdout, stderr, after),
                                 (1, "install-deps: installing make\ninstall-deps: apt-get is downloading and installing them, with what they need (minutes on a slow mirror)\n", said, record))

    def test_keeps_the_deb_files_that_apts_cache_held(self):
        def users_cache(root):
            os.makedirs(root + "/var/cache/apt/archives")
            open(root + "/var/cache/apt/archives/users_1.0_amd64.deb", "w").close()

        result = self.install_deps(["make"], [], None, "Inst make (4.3-4.1 Debian:12.11/stable [amd64])\n",
                                   {"add": [package("make")], "fetch": ["make_4.3-4.1_amd64.deb"]},
                                   prepare=users_cache)
        self.assertEqual((result[0], result[4]), (0, "purge make\n"))
        self.assertEqual(os.listdir(self.root + "/var/cache/apt/archives"), ["users_1.0_amd64.deb"])

    def test_refuses_a_record_that_is_not_roots_alone_and_installs_nothing(self):
        directory = os.path.dirname(RECORD)

        def link_at_the_record(root):
            with open(root + "/etc/victim", "w") as f:
                f.write("root's own\n")
            os.makedirs(root + directory)
            os.symlink("/etc/victim", root + RECORD)

        def directory_a_link(root):
            os.makedirs(root + "/tmp/theirs")
            os.symlink("/tmp/theirs", root + directory)

        def directory_writable_by_group(root):
            os.makedirs(root + directory)
            os.chmod(root + directory, 0o775)

        def directory_theirs(root):
            os.makedirs(root + directory)
            os.chown(root + directory, NOBODY, NOBODY)

        def directory_in_the_records_place(root):
            os.makedirs(root + RECORD)

        def record(root, mode, owner=0):
            os.makedirs(root + directory)
            with open(root + RECORD, "w") as f:
                f.write("purge openssh-server\n")
            os.chmod(root + RECORD, mode)
            os.chown(root + RECORD, owner, owner)

        def record_theirs(root):
            record(root, 0o644, NOBODY)

        def record_writable_by_others(root):
            record(root, 0o646)

        # what is done to the root, the refusal
        cases = [
            (link_at_the_record, RECORD + " is a symbolic link"),
            (directory_a_link, directory + " is a symbolic link"),
            (directory_writable_by_group, directory + " can be written by group or others"),
            (directory_theirs, directory + " is owned by user 65534, not by root"),
            (directory_in_the_records_place, RECORD + " is not a regular file"),
            (record_theirs, RECORD + " is owned by user 65534, not by root"),
            (record_writable_by_others, RECORD + " can be written by group or others"),
        ]
        for prepare, refusal in cases:
            for args in (["make"], ["--undo"], ["--undo", "--yes"]):
                with self.subTest(prepare.__name__, args=args):
                    status, stdout, stderr, calls, _, after = self.install_deps(
                        args, [package("make-guile")], None, "Inst make (4.3-4.1 Debian:12.11/stable [amd64])\n",
                        {"add": [package("make")]}, prepare=prepare)
                    self.assertEqual((status, stderr, calls, after),
                                     (1, "install-deps: %s; nothing was installed or removed\n" % refusal, [],
                                      [package("make-guile")]))
                    if prepare is link_at_the_record:
                        with open(self.root + "/etc/victim") as f:
                            self.assertEqual(f.read(), "root's own\n")

    def test_arguments_it_does_not_take_are_refused_before_anything_is_done(self):
        for args in (["--yes", "--undo"], ["--undo", "--yes", "make"], ["--undo", "make"], ["-o", "APT::x=1"],
                     ["--purge"]):
            with self.subTest(args=args):
                status, stdout, stderr, calls, after, _ = self.install_deps(
                    args, [], "purge make\n", "Inst make (4.3-4.1 Debian:12.11/stable [amd64])\n",
                    {"add": [package("make")]})
                self.assertEqual((status, stdout, stderr, calls, after),
                                 (2, "", "usage: tools/install-deps [PACKAGE...] | --undo [--yes]\n", [],
                                  "purge make\n"))

    def test_a_new_record_is_in_a_directory_of_roots_alone(self):
        self.install_deps(["make"], [], None, "Inst make (4.3-4.1 Debian:12.11/stable [amd64])\n",
                          {"add": [package("make")]})
        info = os.lstat(self.root + os.path.dirname(RECORD))
        self.assertEqual((stat.S_ISDIR(info.st_mode), info.st_uid, stat.S_IMODE(info.st_mode)), (True, 0, 0o755))
        info = os.lstat(self.root + RECORD)
        self.assertEqual((stat.S_ISREG(info.st_mode), info.st_uid, stat.S_IMODE(info.st_mode)), (True, 0, 0o644))

    def test_the_undo_removes_what_was_added_and_keeps_what_was_there(self):
        # Before the set-up: cmake held, old-lib's configuration only, and
        # the user's own tool (which comes to depend on make).
        was = [package("cmake", want="hold"), package("users-tool")]
        added = [package("make"), package("libfoo", same=True), package("old-lib")]
        record = "purge libfoo:amd64\npurge make\nremove old-lib\n"
        says = ("install-deps: the undo removes, keeping their configuration files: old-lib;"
                " and purges: libfoo:amd64 make\n")
        # the arguments, which packages depend on which; status, stdout,
        # stderr, apt-get's calls, the record after, dpkg's packages after
        cases = {
            "shown, nothing changed": (
                ["--undo"], {}, 0, says + "install-deps: nothing was removed; to go ahead, run as root:"
                                          " tools/install-deps --undo --yes\n", "",
                ["remove -s -qq old-lib", "purge -s -qq libfoo:amd64 make"], record, was + added),
            "done": (
                ["--undo", "--yes"], {}, 0, says + "install-deps: the undo is done; %s is removed\n"
                % os.path.dirname(RECORD), "",
                ["remove -s -qq old-lib", "purge -s -qq libfoo:amd64 make", "remove -y -qq old-lib",
                 "purge -y -qq libfoo:amd64 make"],
                None, was + [package("old-lib", want="deinstall", state="config-files")]),
            "a package of the user's that depends on one is named, and nothing changed": (
                ["--undo", "--yes"], {"users-tool": ["make"]}, 1, says,
                "install-deps: apt-get would also remove users-tool, which the set-up did not add and which depend"
                " on the above; nothing was removed; remove them by hand first to go ahead\n",
                ["remove -s -qq old-lib", "purge -s -qq libfoo:amd64 make"], record, was + added),
        }
        for name, (args, depends, status, stdout, stderr, calls, record_after, after) in cases.items():
            with self.subTest(name):
                result = self.install_deps(args, was + added, record, depends=depends)
                self.assertEqual(result, (status, stdout, stderr, calls, record_after, after))


PRODUCT_DIR = b"/Library/PrivilegedHelperTools/net.talvane.vpn"
DAEMONS = b"/Library/LaunchDaemons"
UNINSTALLED = b"uninstall: the job net.talvane.vpn.daemon, its job file and %s are gone\n" % PRODUCT_DIR
# zuv-setup's stand-in: says that it ran, and changes nothing.
TOOL_STANDIN = b"#!/bin/sh\necho zuv-setup ran \"$@\"\n"


class ExampleScripts(ThrowAwayRootCase):
    """doc/examples/postinstall and uninstall, as root in a throw-away root."""

    def product(self, branch):
        """A root laid out as the package leaves it, for BRANCH of the
        scripts (sandbox.lay_out_product), with a stand-in of the tool."""
        tool = os.path.join(tempfile.mkdtemp(prefix="zuv-tool-"), "zuv-setup")
        self.addCleanup(shutil.rmtree, os.path.dirname(tool))
        with open(tool, "wb") as f:
            f.write(TOOL_STANDIN)
        os.chmod(tool, 0o755)
        box = sandbox.Sandbox(tool, tool_dir=PRODUCT_DIR)
        self.addCleanup(box.cleanup)
        sandbox.lay_out_product(box, BASH32, branch)
        return box

    @staticmethod
    def script(box, name, args=(), env=None):
        return box.run(list(args), exec_path=b"/sandbox/bin/" + name.encode(),
                       env=dict({"PATH": sandbox.SANDBOX_PATH}, **(env or {})))

    def test_the_scripts_run_under_a_macs_sh(self):
        if not BASH32:
            self.skipTest("the rows ran under this system's /bin/sh, not a Mac's: " + sandbox.NO_BASH32)
        result = self.product("linux").run(["-c", "echo $BASH_VERSION; set -o | grep posix"], exec_path=b"/bin/sh")
        self.assertRegex(result.stdout, rb"\A3\.2\.\d+\(1\)-release\nposix +\ton\n\Z")

    def test_they_run_no_program_of_a_directory_first_on_path(self):
        # Another user's directory first on PATH, with each program that the
        # scripts run (or could) noting that it ran, then running the
        # system's.
        programs = ["ls", "uname", "iconv", "rm", "sleep", "dirname", "launchctl", "pkgutil", "cat", "sed"]
        for branch in ("linux", "mac"):
            with self.subTest(branch=branch):
                box = self.product(branch)
                theirs = box.path(b"/tmp/theirs")
                os.mkdir(theirs)
                for name in programs:
                    with open(os.path.join(theirs, name.encode()), "w") as f:
                        f.write('#!/bin/sh\necho "$0" >> /tmp/ran\nPATH=/bin:/usr/bin exec %s "$@"\n' % name)
                    os.chmod(os.path.join(theirs, name.encode()), 0o755)
                os.chown(theirs, NOBODY, NOBODY)
                env = {"PATH": "/tmp/theirs:" + sandbox.SANDBOX_PATH}
                installed = self.script(box, "postinstall", [b"/tmp/pkg", b"/", b"/"], env)
                removed = self.script(box, "uninstall", [], env)
                again = self.script(box, "uninstall", [], env)
                self.assertEqual((installed.returncode, installed.stdout, installed.stderr),
                                 (0, b"zuv-setup ran install-service\n", b""))
                self.assertEqual((removed.returncode, removed.stdout, removed.stderr), (0, UNINSTALLED, b""))
                self.assertEqual((again.returncode, again.stdout, again.stderr), (0, UNINSTALLED, b""))
                self.assertFalse(os.path.lexists(box.path(PRODUCT_DIR)))
                self.assertFalse(os.path.exists(box.path(b"/tmp/ran")))

    def test_postinstall_refuses_a_volume_that_could_forge_a_line_without_repeating_it(self):
        control = b"the installer gave a target volume holding a control character"
        # the target volume, the refusal
        cases = [
            (b"/Volumes/A\x1b[1A", control),
            (b"/Volumes/A\xc2\x85B", control),          # U+0085, next line
            (b"/Volumes/A\xc2\x9b2J", control),         # U+009B, CSI
            (b"/Volumes/A\xc2\x80", control),           # U+0080
            (b"/Volumes/A\xc2\x9f", control),           # U+009F
            (b"/Volumes/A\xe2\x80\xa8B", control),      # U+2028
            (b"/Volumes/A\xe2\x80\xa9B", control),      # U+2029
            (b"/Volumes/A\xe2\x80\xaaB", control),      # U+202A
            (b"/Volumes/A\xe2\x80\xaeB", control),      # U+202E
            (b"/Volumes/A\xe2\x81\xa6B", control),      # U+2066
            (b"/Volumes/A\xe2\x81\xa9B", control),      # U+2069
            (b"/Volumes/A\x9b2J", b"the installer gave a target volume whose name is not UTF-8"),
            # Other characters outside ASCII are not refused for that.
            ("/Volumes/Donn\u00e9es".encode(), "installed on /Volumes/Donn\u00e9es, but the daemon can be"
                                                " registered only on the startup volume".encode()),
            ("/Volumes/\u00c4pfel".encode(), "the target volume /Volumes/\u00c4pfel cannot be entered".encode()),
            (b"/Volumes/A\xe2\x80\xafB", b"the target volume /Volumes/A\xe2\x80\xafB cannot be entered"),
        ]
        # The installer's locale: none, UTF-8, and one where a byte of a
        # character outside ASCII (0x84 of U+00C4) is a control.
        latin1 = tempfile.mkdtemp(prefix="zuv-locale-")
        self.addCleanup(shutil.rmtree, latin1)
        made = subprocess.run(["localedef", "-i", "fr_FR", "-f", "ISO-8859-1", latin1 + "/fr_FR.ISO-8859-1"],
                              capture_output=True, text=True)
        locales = [{}, {"LC_ALL": "C.UTF-8"}, {"LC_ALL": "fr_FR.ISO-8859-1", "LOCPATH": "/tmp/locale"}]
        for branch in ("linux", "mac"):
            for locale in locales:
                for volume, refusal in cases:
                    with self.subTest(volume=volume, branch=branch, locale=locale):
                        box = self.product(branch)
                        os.makedirs(box.path("/Volumes/Donn\u00e9es".encode()))
                        if "LOCPATH" in locale:
                            if made.returncode != 0:
                                self.skipTest("no ISO-8859-1 locale can be made here: " + made.stderr.strip())
                            shutil.copytree(latin1, box.path("/tmp/locale"))
                        before = sandbox.tree_state(box.root)
                        result = self.script(box, "postinstall", [b"/tmp/pkg", b"/", volume], locale)
                        self.assertEqual((result.returncode, result.stdout, result.stderr),
                                         (1, b"", b"postinstall: " + refusal + b"; zuv-setup was not run\n"))
                        self.assertEqual((box.calls(), sandbox.tree_state(box.root)), ([], before))

    def test_uninstall_removes_nothing_below_a_directory_that_is_not_roots_alone(self):
        def theirs(box):
            """Another user's directory, holding a net.talvane.vpn/ of
            theirs."""
            path = box.path(b"/tmp/theirs")
            os.makedirs(path + b"/net.talvane.vpn")
            with open(path + b"/net.talvane.vpn/their-file", "w") as f:
                f.write("theirs\n")
            for entry in (path, path + b"/net.talvane.vpn", path + b"/net.talvane.vpn/their-file"):
                os.chown(entry, NOBODY, NOBODY)
            return b"/tmp/theirs"

        def helpers_a_link_to_theirs(box):
            shutil.rmtree(box.path(b"/Library/PrivilegedHelperTools"))
            os.symlink(theirs(box), box.path(b"/Library/PrivilegedHelperTools"))

        def directory_a_link_to_theirs(box):
            shutil.rmtree(box.path(PRODUCT_DIR))
            os.symlink(theirs(box) + b"/net.talvane.vpn", box.path(PRODUCT_DIR))

        def helpers_theirs(box):
            os.chown(box.path(b"/Library/PrivilegedHelperTools"), NOBODY, NOBODY)

        def library_writable_by_others(box):
            os.chmod(box.path(b"/Library"), 0o757)

        def root_writable_by_group(box):
            os.chmod(box.path(b""), 0o775)

        def directory_writable_by_group(box):
            os.chmod(box.path(PRODUCT_DIR), 0o775)

        def daemons_a_link(box):
            os.rename(box.path(DAEMONS), box.path(b"/tmp/daemons"))
            os.symlink(b"/tmp/daemons", box.path(DAEMONS))

        def daemons_a_file(box):
            shutil.rmtree(box.path(DAEMONS))
            open(box.path(DAEMONS), "w").close()

        def job_a_directory(box):
            os.remove(box.path(sandbox.JOB_FILE))
            os.mkdir(box.path(sandbox.JOB_FILE))

        def acl_on_the_helpers(box):
            # User 65534 named in an ACL whose mask leaves the mode bits as
            # they are; what BSD ls's stand-in lists for the Mac branch.
            entry = lambda tag, perm, uid=0xFFFFFFFF: struct.pack("<HHI", tag, perm, uid)  # noqa: E731
            entries = entry(1, 7) + entry(2, 5, NOBODY) + entry(4, 5) + entry(0x10, 5) + entry(0x20, 5)
            os.setxattr(box.path(b"/Library/PrivilegedHelperTools"), "system.posix_acl_access",
                        struct.pack("<I", 2) + entries)
            return {"ZUV_STANDIN_ACL": "/Library/PrivilegedHelperTools|0: user:nobody allow write,append"}

        link = b" is a symbolic link, and what is removed below it would be what it names"
        helpers = b"/Library/PrivilegedHelperTools"
        # what is done to the root (and the environment it asks for), the refusal
        cases = [
            (helpers_a_link_to_theirs, helpers + link),
            (directory_a_link_to_theirs, PRODUCT_DIR + link),
            (helpers_theirs, helpers + b" is owned by user 65534, not by root"),
            (library_writable_by_others, b"/Library can be written by group or others"),
            (root_writable_by_group, b"/ can be written by group or others"),
            (directory_writable_by_group, PRODUCT_DIR + b" can be written by group or others"),
            (daemons_a_link, DAEMONS + link),
            (daemons_a_file, DAEMONS + b" is not a directory"),
            (job_a_directory, sandbox.JOB_FILE.encode() + b" is a directory, not a job file"),
            (acl_on_the_helpers, {"linux": helpers + b" carries an access control list",
                                  "mac": helpers + b" carries an access control list that allows others access"}),
        ]
        for branch in ("linux", "mac"):
            for prepare, refusal in cases:
                with self.subTest(prepare.__name__, branch=branch):
                    box = self.product(branch)
                    with open(box.path(sandbox.JOB_FILE), "w") as f:
                        f.write("the job\n")
                    env = prepare(box) or {}
                    before = sandbox.tree_state(box.root)
                    result = self.script(box, "uninstall", [], env)
                    said = refusal if isinstance(refusal, bytes) else refusal[branch]
                    self.assertEqual((result.returncode, result.stdout, result.stderr),
                                     (1, b"", b"uninstall: " + said + b"; nothing removed\n"))
                    # Nothing asked of launchd, and nothing changed.
                    self.assertEqual((box.calls(), sandbox.tree_state(box.root)), ([], before))


class SandboxSuites(unittest.TestCase):
    SUITES = ["tests/mac/test_mac_branches.py", "tests/sandbox/test_installs.py",
              "tests/sandbox/test_fault_sweep.py"]

    def test_a_sandbox_suite_as_root_where_none_can_be_made_fails_with_the_cause(self):
        # As root (of a user namespace of its own) on Linux, where no mount
        # namespace can be made: that namespace allows none.
        no_mount_namespaces = "echo 0 > /proc/sys/user/max_mnt_namespaces && exec \"$@\""
        probe = subprocess.run(["unshare", "--user", "--map-root-user", "sh", "-c", no_mount_namespaces, "sh", "true"],
                               capture_output=True)
        if probe.returncode != 0:
            self.skipTest("this row plays a machine where no sandbox can be made, by running the suites as the"
                          " root of a user namespace (unshare --user) that allows them no mount namespace, and no"
                          " such namespace can be made here: " + probe.stderr.decode(errors="replace").strip())
        for suite in self.SUITES:
            with self.subTest(suite=suite):
                result = subprocess.run(["unshare", "--user", "--map-root-user", "sh", "-c", no_mount_namespaces, "sh",
                                         sys.executable, os.path.join(ROOT, suite), "/nonexistent/zuv-setup"],
                                        capture_output=True, stdin=subprocess.DEVNULL, timeout=60)
                name = os.path.basename(suite).encode()
                self.assertEqual((result.returncode, result.stdout), (1, b""), result.stderr)
                self.assertEqual(result.stderr, name + b": no sandbox can be made: unshare: unshare failed:"
                                 b" No space left on device\n")


if __name__ == "__main__":
    if not sys.platform.startswith("linux"):
        print("skipped: these are the refusals that the scripts make on Linux")
        sys.exit(77)
    run_suite()
