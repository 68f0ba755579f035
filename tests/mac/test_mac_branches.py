#!/usr/bin/env python3
"""The Mac branches of the scripts, run here against stand-ins of a Mac's
programs (tests/mac/standins: uname answering Darwin, sysctl, BSD stat -f,
bsdtar, BSD ls, a sudo that runs nothing, xcode-select, a cmake and ctest
that build nothing, lipo, vtool, codesign, shasum, plutil, pkgutil) first
on PATH (and ls, uname and pkgutil at /bin, for the example scripts, which
run only the system's programs), a PATH without nproc, which a Mac lacks, and the bash 3.2 that
ZUV_BASH32 names (first on PATH, and as /bin/sh), as on a Mac; without it,
bash at its 3.2 compatibility level, which is not the same shell. This
cannot prove the Mac; it runs each branch once, so that a branch that
never ran is not where the first fault shows. Not run: the scripts stage
of tools/test-all on a Mac, which needs a git checkout; measure-reload's
stop after 60 refused loads, and for-real.sh's cleanup giving up on a
label still held at each of 60 questions, which would wait half a minute
or more each. Every run is in a sandbox (tests/sandbox), whose launchctl
stand-in plays launchd for tools/macos/test-launchd, test-package and
measure-reload, with the words of launchd that the tree keeps in
src/macos/launchd_words.def.

Usage: test_mac_branches.py PATH-TO-ZUV-SETUP [TEST...]
Exits 77 (skipped) off Linux or without root, where no sandbox can be
made; 1 with the cause when, as root on Linux, one cannot be made, and
when ZUV_BASH32 names no bash 3.2.
"""
import json
import re
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "sandbox"))
sys.path.insert(0, os.path.join(ROOT, "tests"))
import sandbox  # noqa: E402
from fake_launchctl import WORDS  # noqa: E402
from service_case import launchctl_cost, room  # noqa: E402
from expected import run_suite, testdata  # noqa: E402

TOOL = None
BASH32 = None  # the bash 3.2 that runs the scripts, or None
LOG = "/tmp/standins.log"
TOP_HELP = testdata("help/top.txt")
# What a Mac lacks, or what the stand-ins replace, is left out of /macbin.
NOT_ON_A_MAC = {"nproc", "cmake", "ctest", "sudo", "stat", "uname", "sysctl", "shasum", "launchctl", "tar"}


def tree_state(top):
    """Every entry under TOP (TOP too), with its type and mode, owner, and
    content or link target."""
    state = {}
    for directory, dirs, files in os.walk(top):
        for name in [""] + dirs + files if directory == top else dirs + files:
            path = os.path.join(directory, name)
            info = os.lstat(path)
            if os.path.islink(path):
                content = os.readlink(path)
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    content = f.read()
            else:
                content = None
            state[path] = (info.st_mode, info.st_uid, info.st_gid, content)
    return state


class MacBox(sandbox.Sandbox):
    """A sandbox holding the tree's scripts at /tree, the stand-ins at
    /standins (ls, uname and pkgutil at /bin too) and, at /macbin, /usr/bin
    without NOT_ON_A_MAC and EXCLUDED."""

    def __init__(self, excluded=()):
        super().__init__(TOOL)
        if BASH32:
            # A Mac's bash, first on PATH for #!/usr/bin/env bash, and its
            # /bin/sh (bash in POSIX mode).
            os.makedirs(self.path("/bash32"))
            shutil.copy(BASH32, self.path("/bash32/bash"))
        for part in ("tools", "doc/examples", "tests/testdata", "tests/plist_readback.py", "tests/mac/standins",
                     "src/macos/launchd_words.def"):
            os.makedirs(os.path.dirname(self.path("/tree/" + part)), exist_ok=True)
            copy = shutil.copytree if os.path.isdir(os.path.join(ROOT, part)) else shutil.copy
            copy(os.path.join(ROOT, part), self.path("/tree/" + part))
        os.rename(self.path("/tree/tests/mac/standins"), self.path("/standins"))
        # The example scripts run the system's programs alone, whatever PATH
        # they are given: a Mac's ls, uname and pkgutil at /bin, which their
        # PATH begins with.
        for name in ("ls", "uname", "pkgutil"):
            shutil.copy(self.path("/standins/" + name), self.path("/bin/" + name))
        os.makedirs(self.path("/macbin"))
        for name in os.listdir("/usr/bin"):
            # Resolved, since the sandbox has no /etc/alternatives.
            target = os.path.realpath("/usr/bin/" + name)
            if name not in NOT_ON_A_MAC and name not in excluded and target.startswith("/usr/"):
                os.symlink(target, self.path("/macbin/" + name))
        if BASH32:
            shutil.copy(BASH32, self.path("/bin/sh"))
        else:
            os.symlink("/usr/bin/sh", self.path("/bin/sh"))
        open(self.path(LOG), "w").close()
        os.chmod(self.path(LOG), 0o666)

    def run_script(self, script, args=(), cwd="/tree", user="", **env):
        """Runs SCRIPT (a path inside) with ARGS under the Mac's programs;
        returns the CompletedProcess (bytes)."""
        # bash 3.2 itself; without it, bash at its 3.2 compatibility level,
        # closer to a Mac's bash, though not the same.
        variables = {"PATH": "/bash32:/standins:/macbin:/bin" if BASH32 else "/standins:/macbin:/bin",
                     "ZUV_STANDIN_LOG": LOG, "ZUV_STANDIN_TOOL": "/opt/vpn/zuv-setup"}
        if not BASH32:
            variables["BASH_COMPAT"] = "32"
        variables.update(env)
        return self.run(list(args), exec_path=script.encode(), cwd=cwd.encode(), env=variables, user=user,
                        timeout=120)

    def log(self):
        with open(self.path(LOG)) as f:
            return f.read().splitlines()


class MacCase(unittest.TestCase):
    def make(self, excluded=()):
        box = MacBox(excluded)
        self.addCleanup(box.cleanup)
        return box

    def assertOutcome(self, result, status, stdout=None, stderr=b""):
        self.assertEqual(result.stderr, stderr)
        if stdout is not None:
            self.assertEqual(result.stdout, stdout)
        self.assertEqual(result.returncode, status)


class Shells(MacCase):
    def test_the_scripts_run_under_a_macs_bash_and_sh(self):
        if not BASH32:
            self.skipTest("the scripts ran at bash's 3.2 compatibility level, not under a Mac's bash: "
                          + sandbox.NO_BASH32)
        box = self.make()
        shown = "echo $BASH_VERSION; set -o | grep posix"
        for shell, mode in (("bash", b"off"), ("/bin/sh", b"on")):
            with self.subTest(shell=shell):
                result = box.run_script("/usr/bin/env", [shell, "-c", shown])
                self.assertRegex(result.stdout, rb"\A3\.2\.\d+\(1\)-release\nposix +\t" + mode + rb"\n\Z")


class InstallDeps(MacCase):
    def test_names_what_is_missing_for_this_mac(self):
        cmake_intel = (b"CMake's installer from https://cmake.org/download/ (then put cmake on PATH), "
                       b"or MacPorts: sudo port install cmake")
        # architecture (uname -m), Xcode's tools there, cmake there, what it
        # says on stderr, status; "x86_64 under Rosetta" is Apple silicon
        cases = [
            ("arm64", True, True, b"", 0),
            ("x86_64 under Rosetta", True, False,
             b"install-deps: missing: CMake; brew install cmake (Homebrew: https://brew.sh)\n", 1),
            ("x86_64", True, True, b"", 0),
            # A macOS before 11 does not know sysctl.proc_translated: Intel.
            ("x86_64, no proc_translated", True, False, b"install-deps: missing: CMake; " + cmake_intel + b"\n", 1),
            ("arm64", False, True, b"install-deps: missing: Xcode's command-line tools (Apple's clang, Python 3);"
                                   b" run: xcode-select --install\n", 1),
            ("x86_64", True, False, b"install-deps: missing: CMake; " + cmake_intel + b"\n", 1),
            ("arm64", True, False, b"install-deps: missing: CMake; brew install cmake (Homebrew: https://brew.sh)\n", 1),
        ]
        for arch, tools, cmake, stderr, status in cases:
            with self.subTest(arch=arch, command_line_tools=tools, cmake=cmake):
                box = self.make()
                if not cmake:
                    os.unlink(box.path("/standins/cmake"))
                env = {"ZUV_MAC_ARCH": arch.split()[0]}
                if "Rosetta" in arch:
                    env["ZUV_MAC_TRANSLATED"] = "1"
                if "no proc_translated" in arch:
                    env["ZUV_MAC_NO_TRANSLATED"] = "1"
                if not tools:
                    env["ZUV_MAC_NO_CLT"] = "1"
                result = box.run_script("/tree/tools/install-deps", **env)
                said = b"install-deps: everything is installed (GoogleTest comes with the test build)\n"
                self.assertOutcome(result, status, said if status == 0 else b"", stderr)
        # Xcode's tools there, but no python3 on PATH.
        box = self.make(excluded={"python3"})
        self.assertOutcome(box.run_script("/tree/tools/install-deps"), 1, b"",
                           b"install-deps: missing: Python 3; it comes with Xcode's command-line tools:"
                           b" xcode-select --install\n")


class TestAll(MacCase):
    def test_runs_the_mac_stage_with_its_summary(self):
        box = self.make(excluded={"shellcheck"})
        result = box.run_script("/tree/tools/test-all")
        self.assertOutcome(result, 0)
        out = result.stdout.decode()
        self.assertIn("the scripts stage is skipped: it needs shellcheck and PyYAML", out)
        self.assertIn("\n=== Summary\nmac          passed in ", out)
        self.assertTrue(out.endswith("no ctest log in build-mac: its stage never ran, or ended before ctest wrote one\n"),
                        out)
        jobs = str(os.cpu_count())
        self.assertEqual(box.log(), ["cmake --preset mac", "cmake --build --preset mac -j " + jobs,
                                     "ctest --preset mac -j " + jobs])


class QuickStart(MacCase):
    def test_names_a_missing_program_and_stops(self):
        tools = (b"quick-start: missing: Xcode's command-line tools (a C++17 compiler and make);"
                 b" run: xcode-select --install\n")
        cmake = b"quick-start: missing: CMake; tools/install-deps names the way to get it on this Mac\n"
        # what is missing, what it says on standard error
        cases = [({"c++"}, tools), ({"make"}, tools), ({"cmake"}, cmake), ({"c++", "cmake"}, tools + cmake)]
        for missing, said in cases:
            with self.subTest(missing=sorted(missing)):
                box = self.make(excluded=missing)
                if "cmake" in missing:
                    os.unlink(box.path("/standins/cmake"))
                result = box.run_script("/tree/tools/quick-start")
                self.assertOutcome(result, 1, b"", said)
                self.assertEqual(box.log(), [])

    def test_builds_and_shows_how_to_install_changing_nothing(self):
        # With zuv-vpnd beside the built tool, root's alone, as a real
        # installation would want it: still nothing is installed.
        for with_daemon in (False, True):
            with self.subTest(with_daemon=with_daemon):
                box = self.make()
                if with_daemon:
                    os.makedirs(box.path("/tree/build-main/src"))
                    with open(box.path("/tree/build-main/src/zuv-vpnd"), "w") as f:
                        f.write("#!/bin/sh\n")
                    os.chmod(box.path("/tree/build-main/src/zuv-vpnd"), 0o755)
                shutil.copy(os.path.join(ROOT, "README.md"), box.path("/tree/README.md"))
                result = box.run_script("/tree/tools/quick-start")
                self.assertOutcome(result, 0)
                out = result.stdout
                self.assertTrue(out.startswith(b"quick-start: built build-main/src/zuv-setup (zuv-setup "), out)
                self.assertIn(TOP_HELP + b"\nquick-start: nothing was installed. To install and run it, as the"
                              b" README's \"Installing\" and \"Running it\" say:\n  tools/macos/build-release release\n",
                              out)
                self.assertIn(b"\n  sudo /Library/PrivilegedHelperTools/net.talvane.vpn/zuv-setup install-service\n",
                              out)
                jobs = str(os.cpu_count())
                self.assertEqual(box.log(), ["cmake -S . -B build-main -DCMAKE_BUILD_TYPE=Release -DZUV_TESTS=OFF",
                                             "cmake --build build-main -j " + jobs])
                self.assertEqual(box.calls(), [])
                self.assertIsNone(box.job_file())


class Postinstall(MacCase):
    def test_refuses_an_acl_that_allows_and_passes_one_that_only_denies(self):
        product = "/Library/PrivilegedHelperTools/net.talvane.vpn"
        daemon = product + "/zuv-vpnd"
        refused = (b"postinstall: " + daemon.encode() + b" carries an access control list that allows others access;"
                   b" zuv-setup was not run\n")
        # the ACL entries as ls -le shows them, what postinstall says, its status
        cases = [
            ("", b"Launchd failed to unload config\n", 0),
            (daemon + "|0: user:nobody allow write,append", refused, 1),
            ("/Library|0: group:everyone deny delete", b"Launchd failed to unload config\n", 0),
        ]
        for acl, stderr, status in cases:
            with self.subTest(acl=acl):
                box = self.make()
                os.makedirs(box.path(product))
                shutil.copy(TOOL, box.path(product + "/zuv-setup"))
                shutil.copy(os.path.join(ROOT, "tests/sandbox/fake_zuv_vpnd.py"), box.path(daemon))
                for path in ("/Library", "/Library/PrivilegedHelperTools", product, product + "/zuv-setup", daemon):
                    os.chmod(box.path(path), 0o755)
                result = box.run_script("/tree/doc/examples/postinstall", ["/tmp/pkg", "/", "/"], ZUV_STANDIN_ACL=acl)
                self.assertOutcome(result, status, b"", stderr)
                self.assertEqual(bool(box.calls()), status == 0)


class BuildRelease(MacCase):
    def test_signs_checks_and_archives_into_a_directory_of_the_callers(self):
        # what the stand-ins show: as built; files that carry a BSD flag
        # (which bsdtar keeps unless told not to); an x86_64 slice that
        # names macOS by LC_BUILD_VERSION
        for env in ({}, {"ZUV_STANDIN_FFLAGS": "hidden"}, {"ZUV_STANDIN_PLATFORM_X86_64": "MACOS"}):
            with self.subTest(**env):
                box = self.make()
                os.makedirs(box.path("/work"))
                result = box.run_script("/tree/tools/macos/build-release", ["out"], cwd="/work", **env)
                self.assertEqual((result.returncode, result.stderr.count(b"valid on disk")), (0, 1), result.stderr)
                # Signed with the hardened runtime where it was made, in a
                # directory of its own in out/, which is gone at the end.
                signed = [line for line in box.log() if line.startswith("codesign --force")]
                self.assertEqual(len(signed), 1, box.log())
                self.assertRegex(signed[0], r"^codesign --force --sign - --options runtime /work/out/\.build-release\.\w+/zuv-setup$")
                self.assertEqual(sorted(os.listdir(box.path("/work/out"))),
                                 ["zuv-setup", "zuv-setup-macos-universal.tar.gz", "zuv-setup.sha256"])
                with open(box.path("/work/out/zuv-setup.sha256")) as f:
                    self.assertTrue(f.read().endswith("  zuv-setup\n"))
                # root:wheel's regular files, and nothing of the files'
                # extended attributes or flags.
                with tarfile.open(box.path("/work/out/zuv-setup-macos-universal.tar.gz")) as archive:
                    self.assertEqual([(m.name, m.type, m.mode, m.uname, m.gname, m.uid, m.gid, m.pax_headers)
                                      for m in archive.getmembers()],
                                     [("zuv-setup", tarfile.REGTYPE, 0o755, "root", "wheel", 0, 0, {}),
                                      ("zuv-setup.sha256", tarfile.REGTYPE, 0o644, "root", "wheel", 0, 0, {})])
                self.assertTrue(result.stdout.decode().endswith("  zuv-setup-macos-universal.tar.gz\n"))

    def test_replaces_links_in_the_directory_and_writes_through_none(self):
        box = self.make()
        os.makedirs(box.path("/work/out"))
        os.makedirs(box.path("/elsewhere/dir"))
        with open(box.path("/elsewhere/secret"), "w") as f:
            f.write("root's own\n")
        os.chmod(box.path("/elsewhere/secret"), 0o600)
        # a link to a root-owned file, a dangling link, a link to a directory
        os.symlink("/elsewhere/secret", box.path("/work/out/zuv-setup"))
        os.symlink("/elsewhere/gone", box.path("/work/out/zuv-setup.sha256"))
        os.symlink("/elsewhere/dir", box.path("/work/out/zuv-setup-macos-universal.tar.gz"))
        result = box.run_script("/tree/tools/macos/build-release", ["out"], cwd="/work")
        self.assertEqual(result.returncode, 0, result.stderr)
        for name in ("zuv-setup", "zuv-setup.sha256", "zuv-setup-macos-universal.tar.gz"):
            self.assertFalse(os.path.islink(box.path("/work/out/" + name)), name)
            self.assertTrue(os.path.isfile(box.path("/work/out/" + name)), name)
        # Nothing outside out/ was written, chmodded or signed.
        with open(box.path("/elsewhere/secret")) as f:
            self.assertEqual(f.read(), "root's own\n")
        self.assertEqual(os.stat(box.path("/elsewhere/secret")).st_mode & 0o7777, 0o600)
        self.assertEqual(sorted(os.listdir(box.path("/elsewhere"))), ["dir", "secret"])
        self.assertEqual(os.listdir(box.path("/elsewhere/dir")), [])
        self.assertFalse([line for line in box.log() if "/elsewhere" in line])
        with tarfile.open(box.path("/work/out/zuv-setup-macos-universal.tar.gz")) as archive:
            self.assertEqual([(m.name, m.type) for m in archive.getmembers()],
                             [("zuv-setup", tarfile.REGTYPE), ("zuv-setup.sha256", tarfile.REGTYPE)])

    def test_puts_nothing_in_the_directory_when_a_name_there_is_a_directory(self):
        box = self.make()
        os.makedirs(box.path("/work/out/zuv-setup.sha256"))
        result = box.run_script("/tree/tools/macos/build-release", ["out"], cwd="/work")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.splitlines()[-1],
                         b"build-release: /work/out/zuv-setup.sha256 is a directory; nothing was put in /work/out")
        self.assertEqual(os.listdir(box.path("/work/out")), ["zuv-setup.sha256"])
        self.assertEqual(os.listdir(box.path("/work/out/zuv-setup.sha256")), [])

    def test_fails_a_binary_that_is_not_the_universal_one_at_its_floors(self):
        # what lipo and vtool show, the refusal
        cases = [
            ({"ZUV_STANDIN_ARCHS": "arm64"}, b"the binary holds 'arm64', not exactly x86_64 and arm64"),
            ({"ZUV_STANDIN_ARCHS": "x86_64 arm64 arm64e"},
             b"the binary holds 'x86_64 arm64 arm64e', not exactly x86_64 and arm64"),
            ({"ZUV_STANDIN_MIN_ARM64": "15.0"}, b"the arm64 slice needs macOS 15.0, not 11.0"),
            ({"ZUV_STANDIN_MIN_X86_64": "10.15"}, b"the x86_64 slice needs macOS 10.15, not 10.13"),
            ({"ZUV_STANDIN_NO_TARGET_ARM64": "1"}, b"the arm64 slice needs macOS (not shown), not 11.0"),
            ({"ZUV_STANDIN_NO_RUNTIME": "1"}, b"the x86_64 slice lacks the hardened runtime"),
            ({"ZUV_STANDIN_PLATFORM_ARM64": "IOS"}, b"the arm64 slice is built for IOS, not for macOS"),
            ({"ZUV_STANDIN_PLATFORM_X86_64": "MACCATALYST"}, b"the x86_64 slice is built for MACCATALYST, not for macOS"),
            ({"ZUV_STANDIN_PLATFORM_ARM64": "MACOS MACCATALYST"},
             b"the arm64 slice is built for MACCATALYST, not for macOS"),
            ({"ZUV_STANDIN_NO_CODE_DIRECTORY": "1"}, b"no code directory in the x86_64 slice"),
            # The archive check: a header that the options did not keep out.
            ({"ZUV_STANDIN_PAX": "LIBARCHIVE.xattr.com.apple.quarantine=AQAA"},
             b"zuv-setup in the archive has pax headers LIBARCHIVE.xattr.com.apple.quarantine, atime, ctime, mtime"),
        ]
        for env, refusal in cases:
            with self.subTest(**env):
                box = self.make()
                os.makedirs(box.path("/work"))
                result = box.run_script("/tree/tools/macos/build-release", ["out"], cwd="/work", **env)
                self.assertEqual(result.returncode, 1)
                self.assertIn(b"build-release: " + refusal, result.stderr.splitlines()[-2:], result.stderr)
                self.assertFalse(os.path.exists(box.path("/work/out/zuv-setup-macos-universal.tar.gz")))
                # Nothing is left of what it made.
                self.assertEqual(os.listdir(box.path("/work/out")), [])


class TestOnMacSystem(MacCase):
    def make_with_private_tmp(self):
        """A box with the /private/tmp where the script makes its test directory."""
        box = self.make()
        os.makedirs(box.path("/private/tmp"))
        os.chmod(box.path("/private/tmp"), 0o1777)
        return box

    def test_three_installations_against_a_launchd_that_tears_down(self):
        box = self.make_with_private_tmp()
        box.set_modes(daemon="background")
        # BINARY relative to where the script is started, not to the tree.
        result = box.run_script("/tree/tools/macos/test-launchd", ["vpn/zuv-setup"], cwd="/opt", ZUV_SYSTEM_TEST="1")
        out = result.stdout.decode()
        self.assertEqual((result.returncode, result.stderr), (0, b""), out)
        self.assertTrue(out.endswith("\n0 of 14 checks failed\n"), out)
        took = [float(line.split()[-2]) for line in out.splitlines() if "install-service ended with status 0" in line]
        self.assertEqual(len(took), 3, out)
        # The second met the old daemon's 3 s teardown, and waited for it.
        self.assertGreaterEqual(took[1], 2.5)
        # The cleanup waited, after its bootout, until launchd had let the
        # job go (the daemon's 3 s): the last question answered 113.
        calls = box.calls()
        verbs = [c["argv"][0] for c in calls]
        last_bootout = len(verbs) - 1 - verbs[::-1].index("bootout")
        self.assertGreater(len(verbs), last_bootout + 1)
        self.assertEqual(set(verbs[last_bootout + 1:]), {"print"})
        self.assertGreaterEqual(calls[-1]["at"] - calls[last_bootout]["at"], 2.5)
        self.assertEqual(os.listdir(box.path("/private/tmp")), [])

    def test_without_a_binary_builds_the_tree_first(self):
        box = self.make_with_private_tmp()
        box.set_modes(daemon="background")
        # A build left from another commit, which installs nothing.
        os.makedirs(box.path("/tree/build-mac/src"))
        with open(box.path("/tree/build-mac/src/zuv-setup"), "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(box.path("/tree/build-mac/src/zuv-setup"), 0o755)
        result = box.run_script("/tree/tools/macos/test-launchd", [], ZUV_SYSTEM_TEST="1")
        out = result.stdout.decode()
        self.assertEqual((result.returncode, result.stderr), (0, b""), out)
        self.assertTrue(out.endswith("\n0 of 14 checks failed\n"), out)
        self.assertEqual(box.log(), ["cmake --preset mac", "cmake --build --preset mac -j " + str(os.cpu_count())])

    def test_the_packagers_path_installs_and_uninstalls(self):
        # What the unload of the missing job file does, which the first
        # installation's check follows: it writes on standard error (the
        # stand-in), or nothing, exiting 1 (as on macOS 10.10).
        said = ("exited with status 0\ntest-package: its standard output: nothing\n"
                "test-package: its standard error (od -c):\n",
                "the first install's unload line alone, as the unload wrote on standard error")
        silent = ("exited with status 1\ntest-package: its standard output: nothing\n"
                  "test-package: its standard error: nothing\n",
                  "empty, as the unload wrote nothing on standard error")
        for silent_unload, (shown, first_check) in ((False, said), (True, silent)):
            with self.subTest(unload_missing_silent=silent_unload):
                box = self.make_with_private_tmp()
                box.set_modes(daemon="background", unload_missing_silent=silent_unload)
                result = box.run_script("/tree/tools/macos/test-package", ["/opt/vpn/zuv-setup"], ZUV_SYSTEM_TEST="1")
                out = result.stdout.decode()
                self.assertOutcome(result, 0, None, b"")
                self.assertTrue(out.startswith("test-package: launchctl unload -w of the job file, which does not"
                                               " exist, " + shown), out)
                self.assertIn("\npassed  its standard error is " + first_check + "\n", out)
                self.assertTrue(out.endswith("\n0 of 11 checks failed\n"), out)
                verbs = [c["argv"][0] for c in box.calls()]
                self.assertEqual(verbs[:5], ["print", "unload", "unload", "print", "load"])
                self.assertIn("bootout", verbs)
                # The receipt is forgotten; that there is none changes nothing.
                self.assertIn("pkgutil --forget net.talvane.vpn", box.log())
                self.assertFalse(os.path.exists(box.path("/Library/PrivilegedHelperTools/net.talvane.vpn")))
                self.assertIsNone(box.job_file())
                self.assertEqual(os.listdir(box.path("/private/tmp")), [])

    def test_a_check_that_fails_shows_what_was_written_on_standard_error(self):
        # A tool that fails at once, writing two lines; each run counts as
        # a start of the daemon, so that no check waits for one.
        failing = ("#!/bin/sh\nfor d in /private/tmp/zuv-system-test.*; do echo x >> \"$d/starts\"; done\n"
                   "printf '%s' >&2\nexit 3\n")
        # the script, what the tool writes, the program whose standard
        # error is shown, what that wrote, how many checks fail, of how many
        said = ["the first line", "the second"]
        cases = [
            ("test-launchd", said, "install-service", said, 11, 14),
            ("test-launchd", [], "install-service", [], 9, 14),
            ("test-package", said, "postinstall", said + ["postinstall: zuv-setup install-service failed with status 3"],
             6, 11),
        ]
        for script, written, program, lines, failed, checks in cases:
            with self.subTest(script, written=written):
                box = self.make_with_private_tmp()
                os.makedirs(box.path("/opt/failing"))
                with open(box.path("/opt/failing/zuv-setup"), "w") as f:
                    f.write(failing % "".join(line + "\\n" for line in written))
                os.chmod(box.path("/opt/failing/zuv-setup"), 0o755)
                result = box.run_script("/tree/tools/macos/" + script, ["/opt/failing/zuv-setup"], ZUV_SYSTEM_TEST="1")
                self.assertOutcome(result, 1, None, b"")
                out = result.stdout.decode()
                self.assertTrue(out.endswith(f"\n{failed} of {checks} checks failed\n"), out)
                names = [line[len("FAILED  "):] for line in out.splitlines() if line.startswith("FAILED  ")]
                self.assertEqual(len(names), failed, out)
                for name in names:
                    # What the program run last wrote, shown, prefixed, at once.
                    if lines:
                        shown = [f"{script}: failed: {name}; {program}'s standard error:"]
                        shown += [f"{script}: {program} said: {line}" for line in lines]
                    else:
                        shown = [f"{script}: failed: {name}; {program} wrote nothing on standard error"]
                    self.assertIn("\n".join(shown) + "\n", out)
                self.assertEqual(os.listdir(box.path("/private/tmp")), [])

    def test_refuses_to_touch_a_launchd_it_cannot_vouch_for(self):
        job = sandbox.JOB_FILE
        label = "net.talvane.vpn.daemon"

        def job_loaded(box):
            open(box.path("/sandbox/state/loaded/" + label), "w").close()

        def print_cannot_tell(box):
            box.set_modes(print_answers=[1])

        def job_file_there(box):
            with open(box.path(job), "w") as f:
                f.write("<plist/>")

        def job_file_a_dangling_link(box):
            os.symlink("/tmp/nothing-here.plist", box.path(job))

        def binary_not_executable(box):
            os.chmod(box.path("/opt/vpn/zuv-setup"), 0o644)

        # what is there first, the refusal
        cases = [
            (job_loaded, label + " is loaded on this machine; not touching it"),
            (print_cannot_tell, "launchctl print system/" + label + " exited with status 1, so whether it is loaded"
                                " is not known; not touching it"),
            (job_file_there, job + " exists on this machine; not touching it"),
            (job_file_a_dangling_link, job + " is a symbolic link on this machine; not touching it"),
            (binary_not_executable, "/opt/vpn/zuv-setup is not an executable file"),
        ]
        for prepare, refusal in cases:
            with self.subTest(prepare.__name__):
                box = self.make_with_private_tmp()
                prepare(box)
                before = box.job_file()
                result = box.run_script("/tree/tools/macos/test-launchd", ["/opt/vpn/zuv-setup"], ZUV_SYSTEM_TEST="1")
                self.assertOutcome(result, 2, b"", ("test-launchd: " + refusal + "\n").encode())
                # It asked, at most, and installed nothing.
                self.assertLessEqual({c["argv"][0] for c in box.calls()}, {"print"})
                self.assertEqual(box.job_file(), before)
                self.assertFalse(os.path.lexists(box.path("/tmp/nothing-here.plist")))
                self.assertEqual(os.listdir(box.path("/private/tmp")), [])

    def test_the_packagers_path_never_touches_an_installed_product(self):
        product = "/Library/PrivilegedHelperTools/net.talvane.vpn"

        def installed(box):
            os.makedirs(box.path(product + "/logs"))
            for name, mode in (("zuv-setup", 0o755), ("zuv-vpnd", 0o755), ("logs/today", 0o600)):
                with open(box.path(product + "/" + name), "w") as f:
                    f.write("the user's " + name + "\n")
                os.chmod(box.path(product + "/" + name), mode)

        def a_dangling_link(box):
            os.makedirs(box.path(os.path.dirname(product)))
            os.symlink("/tmp/not-yet", box.path(product))

        # what is at the programs' directory, the refusal
        cases = [
            (installed, product + " exists on this machine; not touching it"),
            (a_dangling_link, product + " is a symbolic link on this machine; not touching it"),
        ]
        for prepare, refusal in cases:
            with self.subTest(prepare.__name__):
                box = self.make_with_private_tmp()
                prepare(box)
                before = tree_state(box.path("/Library"))
                result = box.run_script("/tree/tools/macos/test-package", ["/opt/vpn/zuv-setup"], ZUV_SYSTEM_TEST="1")
                self.assertOutcome(result, 2, b"", ("test-package: " + refusal + "\n").encode())
                # The directory, what it holds, owners and modes, as they were.
                self.assertEqual(tree_state(box.path("/Library")), before)
                self.assertFalse(os.path.lexists(box.path("/tmp/not-yet")))
                self.assertLessEqual({c["argv"][0] for c in box.calls()}, {"print"})
                self.assertEqual(os.listdir(box.path("/private/tmp")), [])


def od_bytes(lines, prefix):
    """The bytes that od -c showed in LINES, each after PREFIX: after the
    offset, a field of four characters a byte, a character or its escape
    (three octal digits for a byte that has none)."""
    escapes = {"\\n": b"\n", "\\t": b"\t", "\\0": b"\0", "\\\\": b"\\", "": b" "}
    data = b""
    for line in lines:
        assert line.startswith(prefix), line
        fields = line[len(prefix):].split(" ", 1)[1:]
        cells = fields[0] if fields else ""
        for i in range(0, len(cells), 4):
            cell = cells[i:i + 4].strip()
            data += escapes.get(cell) or (bytes([int(cell, 8)]) if len(cell) == 3 else cell.encode())
    return data


class MeasureReload(MacCase):
    PREFIX = "measure-reload:   "

    def measure(self, binary="/opt/vpn/zuv-setup", words=None, tree_words=None, box=None, **modes):
        """measure-reload run with BINARY against the stand-in in MODES, with
        the texts of WORDS (entry names to texts) in place of the tree's in
        the stand-in's copy of launchd's words, and those of TREE_WORDS in
        the copy that the scripts read, in BOX or a new one; the box and the
        result."""
        box = box or self.make()
        os.makedirs(box.path("/private/tmp"))
        os.chmod(box.path("/private/tmp"), 0o1777)
        for copy, changes in (("/src/macos/launchd_words.def", words),
                              ("/tree/src/macos/launchd_words.def", tree_words)):
            with open(box.path(copy)) as f:
                text = f.read()
            for name, said in (changes or {}).items():
                text = text.replace(f'"{WORDS[name]}"', f'"{said}"')
            with open(box.path(copy), "w") as f:
                f.write(text)
        box.set_modes(daemon="background", **modes)
        return box, box.run_script("/tree/tools/macos/measure-reload", [binary], ZUV_SYSTEM_TEST="1")

    def assertShown(self, lines, heading, data):
        """LINES start with HEADING and then od -c's lines of DATA; the lines after them."""
        self.assertEqual(lines[0], "measure-reload: " + heading + (" (od -c):" if data else ": nothing"))
        if not data:
            return lines[1:]
        end = 1
        while end < len(lines) and lines[end].startswith(self.PREFIX):
            end += 1
        self.assertEqual(od_bytes(lines[1:end], self.PREFIX), data)
        return lines[end:]

    def test_reports_how_long_launchd_held_the_job_and_refused_loads(self):
        refusal = WORDS["LOAD_REFUSAL"] + "\n" + WORDS["LOAD_HINT"] + "\n"
        # Bootstrap's line as launchd might word it anew, edited in both copies.
        reworded = "Bootstrap failed: 5: Input/output error, worded anew"
        changed_hint = WORDS["LOAD_REFUSAL"] + "\nTry something else.\n"
        # how long the stand-in refuses a load after print's 113, what it
        # writes then (the tree's words, or others, with the tree's words
        # as the scripts read them), the least number of refusals (each
        # refused load and its question are stand-in starts, of which a busy
        # machine fits fewer in the time), the least and most time they took
        # on an idle machine (with none refused, the time is that of the one
        # load; a busy one may add room(launchctl_cost) to either), the
        # words that it names, what the next load wrote
        cases = [
            ((0, None, None, False), 0, 0.0, 1.0, None, b""),
            ((2, None, None, False), 1, 1.5, 3.5, ("LOAD_REFUSAL and LOAD_HINT", refusal), b""),
            # As macOS 11.2.3 wrote it, alone, and in bootstrap's words.
            ((1, {"LOAD_REFUSAL": reworded}, {"BOOTSTRAP_REFUSAL": reworded}, True), 1, 0.5, 2.5,
             ("BOOTSTRAP_REFUSAL alone", reworded + "\n"), b""),
            # Words that the tool would not take for the refusal, though
            # they hold "5: Input/output error": not counted, and shown.
            ((1, {"LOAD_HINT": "Try something else."}, None, False), 0, 0.0, 1.0, None, changed_hint.encode()),
        ]
        for (refused_for, words, tree_words, without_hint), least, shortest, longest, first, next_said in cases:
            with self.subTest(load_refused_after_gone_seconds=refused_for, words=words, tree_words=tree_words,
                              without_hint=without_hint):
                cost = launchctl_cost(TOOL)
                box, result = self.measure(words=words, tree_words=tree_words,
                                           load_refused_after_gone_seconds=refused_for,
                                           refusal_without_hint=without_hint)
                out = result.stdout.decode()
                self.assertOutcome(result, 0, None, b"")
                lines = out.splitlines()
                # What the unload of the missing job file wrote, as the stand-in writes it.
                self.assertEqual(lines[0], "measure-reload: launchctl unload -w of the job file, which does not"
                                           " exist, exited with status 0")
                lines = self.assertShown(lines[1:], "its standard output", b"")
                lines = self.assertShown(lines, "its standard error",
                                         sandbox.JOB_FILE.encode() + b": Could not find specified service\n")
                self.assertRegex(lines[0], r"^measure-reload: install-service ended with status 0 after ")
                # print said 0 until the daemon had taken its 3 s, then 113.
                held = re.match(r"^measure-reload: print answered 0 for (\d+\.\d) s after the unload of the running"
                                r" job \((\d+) questions, 0\.1 s apart\), then 113$", lines[1])
                self.assertTrue(held, lines[1])
                self.assertGreaterEqual(float(held.group(1)), 2.5)
                counted = re.match(r"^measure-reload: launchd refused (\d+) loads after the 113, for"
                                   r" (\d+\.\d) s; the next load exited with status 0$", lines[2])
                self.assertTrue(counted, lines[2])
                refused = int(counted.group(1))
                self.assertGreaterEqual(refused, least)
                self.assertTrue(shortest <= float(counted.group(2)) <= longest + room(cost),
                                "%s; a launchctl start cost %.3f s" % (lines[2], cost))
                if first is None:
                    self.assertEqual(refused, 0)
                    self.assertEqual(lines[3], "measure-reload: no load was refused, and print was not asked")
                    lines = lines[4:]
                else:
                    # print asked after each refused load, and its answers.
                    self.assertEqual(lines[3], "measure-reload: print answered, after each refused load:"
                                     + " 113" * refused)
                    lines = self.assertShown(lines[4:], "the first refused load exited with status 0; its standard"
                                             " error, " + first[0] + " of src/macos/launchd_words.def",
                                             first[1].encode())
                heading = "the next load's standard error"
                if next_said:
                    heading += ", none of the refusals of src/macos/launchd_words.def"
                self.assertEqual(self.assertShown(lines, heading, next_said), [])
                verbs = [c["argv"][0] for c in box.calls()]
                self.assertEqual(verbs.count("load"), 1 + refused + 1)
                self.assertEqual(verbs.count("unload"), 1 + 1 + 1)
                # After the unload of the running job, print until its 113;
                # then each refused load, and print asked after it.
                measured = verbs[len(verbs) - verbs[::-1].index("unload"):verbs.index("bootout")]
                self.assertEqual(measured[measured.index("load"):], ["load", "print"] * refused + ["load"])
                # The cleanup booted the job out and waited until print answered 113.
                self.assertIn("bootout", verbs)
                self.assertEqual(verbs[-1], "print")
                self.assertIsNone(box.job_file())
                self.assertEqual(os.listdir(box.path("/private/tmp")), [])

    def test_measures_nothing_when_the_first_installation_fails(self):
        box = self.make()
        os.makedirs(box.path("/opt/failing"))
        with open(box.path("/opt/failing/zuv-setup"), "w") as f:
            f.write("#!/bin/sh\necho 'it failed' >&2\nexit 3\n")
        os.chmod(box.path("/opt/failing/zuv-setup"), 0o755)
        box, result = self.measure("/opt/failing/zuv-setup", box=box)
        self.assertOutcome(result, 1, None, b"measure-reload: install-service said: it failed\n"
                           b"measure-reload: the first installation failed (status 3) or its daemon is not running;"
                           b" nothing measured\n")
        self.assertRegex(result.stdout, rb"\nmeasure-reload: install-service ended with status 3 after \d+\.\d s\n\Z")
        self.assertEqual([c["argv"][0] for c in box.calls()], ["print", "unload", "bootout", "print"])
        self.assertEqual(os.listdir(box.path("/private/tmp")), [])

    def test_tries_no_load_when_print_cannot_tell(self):
        # After the unload of the running job, print answers 1.
        box, result = self.measure(print_answers_after_unload=[1])
        self.assertOutcome(result, 0, None, b"")
        lines = result.stdout.decode().splitlines()
        self.assertRegex(lines[-2], r"^measure-reload: print answered 0 for \d+\.\d s after the unload of the"
                                    r" running job \(0 questions, 0\.1 s apart\), then 1, which cannot tell$")
        self.assertEqual(lines[-1], "measure-reload: no load tried")
        self.assertEqual([c["argv"][0] for c in box.calls()].count("load"), 1)
        self.assertEqual(os.listdir(box.path("/private/tmp")), [])


class ReadBack(MacCase):
    def test_plutil_judges_the_job_file_where_it_is_there(self):
        expected = {"Label": "net.talvane.vpn.daemon",
                    "ProgramArguments": ["/opt/vpn/zuv-vpnd", "-v", "run-as-service"], "UserName": "root",
                    "RunAtLoad": True, "KeepAlive": True, "SoftResourceLimits": {"NumberOfFiles": 1024},
                    "AssociatedBundleIdentifiers": ["net.talvane.vpn"]}
        for values, status in ((expected, 0), (dict(expected, UserName="nobody"), 1)):
            with self.subTest(status=status):
                box = self.make(excluded={"plistutil", "xmllint"})
                os.makedirs(box.path("/cases"))
                shutil.copy(os.path.join(ROOT, "tests/testdata/daemon-opt-vpn.plist"), box.path("/cases/job.plist"))
                with open(box.path("/cases/job.json"), "w") as f:
                    json.dump(values, f)
                result = box.run_script("/usr/bin/python3", ["/tree/tests/plist_readback.py",
                                                      "/tree/tests/testdata/PropertyList-1.0.dtd", "/cases"], CI="true")
                self.assertEqual(result.returncode, status, result.stdout)
                lines = result.stdout.decode().splitlines()
                if status == 0:
                    self.assertEqual(lines, ["1 files read back"])
                else:
                    # Each reader found the difference: plistlib, and CoreFoundation's through plutil.
                    self.assertEqual([line.split(" read ")[0].split(" gave ")[0] for line in lines[:-1]],
                                     ["job: plistlib", "job: plutil -convert json", "job: plutil -convert xml1"])


if __name__ == "__main__":
    TOOL = sandbox.start_suite("test_mac_branches.py")
    BASH32 = sandbox.bash32("test_mac_branches.py")
    run_suite()
