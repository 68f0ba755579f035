#!/usr/bin/env python3
"""tools/quick-start stops before it installs or builds anything when it
cannot run its main job: run as another user than root, or as root where no
sandbox can be made (a chroot whose / is not a mount point: a root entered
by tests/sandbox/run-in-sandbox is one). In that root, this tree's
quick-start, can-sandbox, lib.sh and run-in-sandbox run with a PATH that
lacks c++ (so that quick-start would install g++ next) and whose cmake is a
stand-in; tools/install-deps is a stand-in too, and both note each call.
Where a sandbox can be made, tools/can-sandbox says so; with the
temporary directory on a noexec file system, it names that.

Usage: test_quick_start.py
Exits 77 (skipped) off Linux or as another user than root.
"""
import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests"))
sys.path.insert(0, os.path.join(ROOT, "tests", "sandbox"))
from expected import bounded, run_suite  # noqa: E402
import sandbox  # noqa: E402

RUN_BOUND_SECONDS = 120
# What quick-start reads of the tree before it builds, copied from this
# tree's working files.
TREE_FILES = ["tools/quick-start", "tools/can-sandbox", "tools/lib.sh", "tests/sandbox/run-in-sandbox"]
# Notes its call in /record/calls and fails.
STAND_IN = "#!/bin/sh\necho \"$0 $*\" >>/record/calls\nexit 1\n"
NOBODY = "65534:65534"


class Chroot:
    """A throw-away root holding the tree's files of TREE_FILES under /tree,
    the stand-ins, and /path: a link to each program of /usr/bin but c++
    and cmake, and the stand-in cmake."""

    def __init__(self, top):
        self.root = os.path.join(top, "root")
        os.makedirs(self.root, mode=0o755)
        for name in TREE_FILES:
            os.makedirs(os.path.dirname(self.path("/tree/" + name)), exist_ok=True)
            shutil.copy2(os.path.join(ROOT, name), self.path("/tree/" + name))
        os.makedirs(self.path("/path"))
        for name in os.listdir("/usr/bin"):
            if name not in ("c++", "cmake"):
                os.symlink("/usr/bin/" + name, self.path("/path/" + name))
        for stand_in in ("/path/cmake", "/tree/tools/install-deps"):
            with open(self.path(stand_in), "w") as f:
                f.write(STAND_IN)
            os.chmod(self.path(stand_in), 0o755)
        os.makedirs(self.path("/record"))
        os.chmod(self.path("/record"), 0o777)

    def path(self, inside):
        return self.root + inside

    def quick_start(self, user):
        """Runs /tree/tools/quick-start inside as USER ('' for root)."""
        return bounded([sandbox.RUN_IN_SANDBOX, self.root, "plain", user, "--",
                        "/usr/bin/env", "-i", "PATH=/path", "/tree/tools/quick-start"], RUN_BOUND_SECONDS)

    def calls(self):
        try:
            with open(self.path("/record/calls")) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []


class QuickStart(unittest.TestCase):
    def setUp(self):
        why_not = sandbox.can_run()
        if why_not and why_not[1]:
            self.skipTest(why_not[0])
        self.assertIsNone(why_not, "no sandbox can be made here, so none of this can be tried")
        self.top = tempfile.mkdtemp(prefix="zuv-quick-start-")
        self.addCleanup(shutil.rmtree, self.top, ignore_errors=True)

    def test_stops_before_installing_or_building(self):
        # (who runs it, what its standard error says)
        cases = [
            ("", "can-sandbox: no sandbox can be made: / is not a mount point"),
            (NOBODY, "quick-start: the sandbox needs root"),
        ]
        for user, says in cases:
            with self.subTest(user=user or "root"):
                box = Chroot(os.path.join(self.top, user.replace(":", "-") or "root"))
                result = box.quick_start(user)
                self.assertEqual(box.calls(), [], "it went on to install or build")
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(says, result.stderr)
                self.assertEqual(result.stdout, "")

    def test_can_sandbox(self):
        # (where, the command, its status, what its standard error begins with)
        probe = os.path.join(ROOT, "tools/can-sandbox")
        noexec = os.path.join(self.top, "noexec")
        os.mkdir(noexec)
        cases = [
            ("where a sandbox can be made", [probe], 0, ""),
            ("with TMPDIR on a noexec file system",
             ["unshare", "--mount", "--propagation", "private", "sh", "-c",
              'mount -t tmpfs -o noexec tmpfs "$1" && TMPDIR="$1" "$2"', "sh", noexec, probe],
             1, "can-sandbox: no sandbox can be made: the temporary directory %s is on a file system mounted"
                " noexec" % noexec),
        ]
        for where, command, status, says in cases:
            with self.subTest(where=where):
                result = bounded(command, RUN_BOUND_SECONDS)
                self.assertEqual((result.returncode, result.stdout), (status, ""), result.stderr)
                self.assertTrue(result.stderr.startswith(says), result.stderr)
                self.assertEqual(result.stderr == "", says == "", result.stderr)


if __name__ == "__main__":
    if not sys.platform.startswith("linux"):
        print("skipped: quick-start's sandbox is Linux's")
        sys.exit(77)
    if os.geteuid() != 0:
        print("skipped: needs root (it enters a throw-away root, as the sandbox does)")
        sys.exit(77)
    run_suite()
