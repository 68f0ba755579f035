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
undo, and that it removes nothing.

Usage: test_refusals.py
Exits 77 (skipped) off Linux; the rows that switch users, and those of a
throw-away root, need root.
"""
import contextlib
import json
import os
import shutil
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


# What the scripts source, copied with each.
SOURCED = ["tools/lib.sh", "tools/macos/for-real.sh"]


@contextlib.contextmanager
def copy_of(script):
    """A copy of SCRIPT (a path under tools/), with what the scripts source,
    in a new tree that every user can reach; yields the tree."""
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


class InstallDepsOnDebian(unittest.TestCase):
    """tools/install-deps run as root in a throw-away Debian 12 root."""

    def setUp(self):
        why_not = sandbox.can_run()
        if why_not and why_not[1]:
            self.skipTest(why_not[0])
        if why_not:
            self.fail("cannot make a throw-away root: " + why_not[0])

    def install_deps(self, args, dpkg, record=None, plan="", install=None):
        """Runs install-deps ARGS over the packages DPKG, with RECORD (text,
        or None) as an earlier run left it, apt-get's PLAN (what install -s
        prints) and what its install does (INSTALL, as apt_standin.py
        takes it); returns (status, stdout, stderr, apt-get's calls, the
        record or None, the packages of dpkg's database after)."""
        root = tempfile.mkdtemp(prefix="zuv-install-deps-")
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
        if record is not None:
            write(RECORD, record)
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
        except FileNotFoundError:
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
                0, "install-deps: installing make\ninstall-deps: done; it added 3 packages, listed in %s\n" % RECORD,
                "", [update, plan + "make", install + "make"], "libfoo:amd64\nmake\nold-lib\n"),
            "a later run adds only what it added": (
                ["make", "cmake"], [package("make"), package("aaa", state="config-files")],
                "aaa\ncmake-data\nmake\n", "", {"add": [package("cmake"), package("cmake-data")]},
                0, "install-deps: installing cmake\ninstall-deps: done; it added 2 packages, listed in %s\n" % RECORD,
                "", [update, plan + "cmake", install + "cmake"], "aaa\ncmake\ncmake-data\nmake\n"),
            "a package that apt would remove is named, and nothing installed": (
                ["make"], [guile], None, "Remv make-guile [4.3-4.1]\nInst make (4.3-4.1 Debian:12.11/stable [amd64])\n",
                {"add": [package("make")], "remove": ["make-guile"]},
                1, "install-deps: installing make\n",
                "install-deps: apt-get would remove make-guile to install make; nothing was installed or removed;"
                " to go ahead, remove it by hand first\n", [update, plan + "make"], None),
            "apt-get removes nothing when its plan changed meanwhile": (
                ["make"], [guile], None, "Inst make (4.3-4.1 Debian:12.11/stable [amd64])\n",
                {"add": [package("make")], "remove": ["make-guile"]},
                1, "install-deps: installing make\n",
                "E: Packages need to be removed but remove is disabled.\n"
                "install-deps: apt-get failed; it added no package\n", [update, plan + "make", install + "make"], None),
            "what a failed install added is recorded": (
                ["make"], [], None, "", {"add": [package("make", state="half-configured")], "status": 100,
                                         "say": "E: Sub-process /usr/bin/dpkg returned an error code (1)\n"},
                1, "install-deps: installing make\n",
                "E: Sub-process /usr/bin/dpkg returned an error code (1)\n"
                "install-deps: apt-get failed; it added 1 package, listed in %s\n" % RECORD,
                [update, plan + "make", install + "make"], "make\n"),
        }
        for name, (args, dpkg, record, plan_text, change, status, stdout, stderr, calls, record_after) in cases.items():
            with self.subTest(name):
                result = self.install_deps(args, dpkg, record, plan_text, change)
                self.assertEqual(result[:5], (status, stdout, stderr, calls, record_after))
                if change is None or "remove" in change:
                    self.assertEqual(result[5], dpkg)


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
            self.skipTest("no user namespace whose mount namespaces can be limited can be made here: "
                          + probe.stderr.decode(errors="replace").strip())
        for suite in self.SUITES:
            with self.subTest(suite=suite):
                result = subprocess.run(["unshare", "--user", "--map-root-user", "sh", "-c", no_mount_namespaces, "sh",
                                         sys.executable, os.path.join(ROOT, suite), "/nonexistent/zuv-setup"],
                                        capture_output=True, stdin=subprocess.DEVNULL, timeout=60)
                name = os.path.basename(suite).encode()
                self.assertEqual((result.returncode, result.stdout), (1, b""), result.stderr)
                self.assertRegex(result.stderr, rb"\A" + name + rb": cannot make a sandbox: a private mount namespace"
                                 rb" cannot be made: unshare: unshare failed: No space left on device\n\Z")


if __name__ == "__main__":
    if not sys.platform.startswith("linux"):
        print("skipped: these are the refusals that the scripts make on Linux")
        sys.exit(77)
    run_suite()
