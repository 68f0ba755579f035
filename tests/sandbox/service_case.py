"""What the install-service suites share: the tool under test, the texts and
launchctl calls of an installation, a test case that makes sandboxes and
removes them, and the measure of what one launchctl call costs, against
which the timed rows leave room for a busy machine."""
import os
import sys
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
# How many launchctl calls' cost (call_cost) a timed row allows beyond the
# time the tool itself should take: a busy machine slows every call, and
# the room grows with it.
ROOM_IN_CALLS = 10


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


def call_cost(calls):
    """What one launchctl call costs on this machine as it is now: the
    longest time between the starts of two of CALLS, those of a run that
    waits for nothing between them (the stand-in's start and run, and the
    tool's start of the next)."""
    return max(b["at"] - a["at"] for a, b in zip(calls, calls[1:]))


def room(cost):
    """The time a timed row allows beyond what the tool should take, for a
    launchctl call of COST."""
    return ROOM_IN_CALLS * cost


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

    def measured_cost(self):
        """call_cost of a first installation in a sandbox of its own."""
        box = self.make()
        self.assertRun(box.run(["install-service"]), UNLOAD_LINE, 0)
        return call_cost(box.calls())
