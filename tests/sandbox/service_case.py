"""What the install-service suites share: the tool under test, the texts and
launchctl calls of an installation, a test case that makes sandboxes and
removes them, and the measure of what a launchctl stand-in's start costs,
against which the timed rows leave room for a busy machine."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sandbox  # noqa: E402

TOOL = None  # the zuv-setup under test, set by start()
JOB = sandbox.JOB_FILE
UNLOAD_LINE = sandbox.UNLOAD_LINE
LOAD_FAILED = b"Error: Launchd failed to load config\n"
# The launchctl calls of one installation: the unload, the question whether
# launchd still holds the old job (once, when it does not), the load.
INSTALL = ["unload", "print", "load"]
PRINT_ARGV = ["print", "system/net.talvane.vpn.daemon"]
# How many times a launchctl stand-in's start (launchctl_cost)
# a timed row allows beyond the time the tool itself should take: a busy
# machine slows every start, and the room grows with it.
ROOM_IN_STARTS = 10


def start(name):
    """The start of suite NAME: takes the tool's path from the arguments, or
    exits as sandbox.start_suite says."""
    global TOOL
    TOOL = sandbox.start_suite(name)


def write_error(code, kind, message):
    return (b"Error: Failed to write daemon configuration\n\nCaused by:\n"
            b"    0: Io(Os { code: %d, kind: %s, message: \"%s\" })\n"
            b"    1: %s (os error %d)\n" % (code, kind, message, message, code))


def asan_build():
    return sandbox.asan_build(TOOL)


def launchctl_cost(tool):
    """What a launchctl stand-in's start costs on this machine as it is now,
    measured without the tool, whose faults would count: the longest of
    three times from asking a sandbox (holding TOOL) to run /bin/launchctl
    until the stand-in records its call (the sandbox's start, then
    launchctl_wrapper.sh's and the Python stand-in's), about 0.03 s on an
    idle machine."""
    costs = []
    for _ in range(3):
        with sandbox.Sandbox(tool) as box:
            asked = time.monotonic()
            box.run(PRINT_ARGV, exec_path=b"/bin/launchctl")
            costs.append(box.calls()[0]["at"] - asked)
    return max(costs)


def room(cost):
    """The time a timed row allows beyond what the tool should take, for a
    launchctl stand-in whose start costs COST."""
    return ROOM_IN_STARTS * cost


class SandboxCase(unittest.TestCase):
    def make(self, **kwargs):
        box = sandbox.Sandbox(TOOL, **kwargs)
        self.addCleanup(box.cleanup)
        return box

    def verbs(self, box):
        return [c["argv"][0] for c in box.calls()]

    def assertRun(self, result, stderr, status):
        self.assertEqual(result.stdout, b"")
        self.assertEqual(result.stderr, stderr)
        self.assertEqual(result.returncode, status)
