#!/usr/bin/env python3
"""install-service end to end where the end of a launchctl question cannot
be seen as usual: a print whose end a tracer of its own holds, and a system
that refuses pidfd_open. The real zuv-setup runs in the sandbox, with the
launchctl stand-in at /bin/launchctl.

Usage: test_child_end.py PATH-TO-ZUV-SETUP [TEST...]
Exits 77 (skipped) when sandboxes cannot be made here because this is not
Linux or not root; a row whose tool (ptrace, seccomp) the system refuses
is skipped with its reason.
"""
import os
import resource
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sandbox  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from expected import run_suite  # noqa: E402

TOOL = None
BOUND_SECONDS = 30.0
# How long the tracer lives: far beyond the bound, so that a tool that
# waited for it would show.
TRACER_SECONDS = 120

# /bin/launchctl for the tracer row: a print starts a tracer of its own,
# which PTRACE_SEIZEs it and never waits, then becomes the stand-in itself,
# not through its shell wrapper (a traced process stops at any signal, and
# the wrapper's own child would send it SIGCHLD). The other verbs go to the
# wrapper as usual.
TRACED_PRINT = r'''#!/usr/bin/python3 -S
import ctypes, os, sys, time
args = sys.argv[1:]
if args[:1] == ["print"]:
    ready, told = os.pipe()
    if os.fork() == 0:
        libc = ctypes.CDLL(None, use_errno=True)
        seized = libc.ptrace(0x4206, os.getppid(), None, None) == 0  # PTRACE_SEIZE
        os.write(told, b"y" if seized else b"n")
        time.sleep(%d)
        os._exit(0)
    if os.read(ready, 1) != b"y":
        with open("/sandbox/state/not-traced", "w") as f:
            f.write("PTRACE_SEIZE refused")
    os.close(ready)
    os.close(told)
    os.execv("/usr/bin/python3", ["python3", "-S", "/sandbox/bin/fake_launchctl.py"] + args)
os.execv("/usr/bin/sh", ["sh", "/sandbox/bin/launchctl_wrapper.sh"] + args)
''' % TRACER_SECONDS

# Runs its arguments under a seccomp filter that fails pidfd_open with
# ENOSYS, as a kernel before 5.3 or a container profile without the call
# does; exits 77 when the filter cannot be set or does not take.
REFUSE_PIDFD_OPEN = r'''import ctypes, os, platform, struct, sys
ARCH = {"x86_64": 0xC000003E, "aarch64": 0xC00000B7}.get(platform.machine())
PIDFD_OPEN = 434  # the same number on every architecture
if ARCH is None:
    sys.exit(77)
def op(code, jt, jf, k):
    return struct.pack("HBBI", code, jt, jf, k)
program = b"".join([
    op(0x20, 0, 0, 4),                      # load the architecture
    op(0x15, 0, 3, ARCH),                   # another: allow
    op(0x20, 0, 0, 0),                      # load the call's number
    op(0x15, 0, 1, PIDFD_OPEN),             # another: allow
    op(0x06, 0, 0, 0x00050000 | 38),        # SECCOMP_RET_ERRNO | ENOSYS
    op(0x06, 0, 0, 0x7FFF0000),             # SECCOMP_RET_ALLOW
])
filters = ctypes.create_string_buffer(program)
fprog = struct.pack("HxxxxxxP", len(program) // 8, ctypes.addressof(filters))
libc = ctypes.CDLL(None, use_errno=True)
if libc.prctl(38, 1, 0, 0, 0) != 0:  # PR_SET_NO_NEW_PRIVS
    sys.exit(77)
if libc.prctl(22, 2, ctypes.create_string_buffer(fprog), 0, 0) != 0:  # PR_SET_SECCOMP, SECCOMP_MODE_FILTER
    sys.exit(77)
libc.syscall.restype = ctypes.c_long
if libc.syscall(PIDFD_OPEN, os.getpid(), 0) != -1 or ctypes.get_errno() != 38:
    sys.exit(77)
os.execv(sys.argv[1], sys.argv[1:])
'''


def children_cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


class ChildEnd(unittest.TestCase):
    def installed_box(self):
        """A sandbox with the job installed and loaded; and how long that
        first installation took, the measure of this machine's speed now."""
        box = sandbox.Sandbox(TOOL)
        self.addCleanup(box.cleanup)
        start = time.monotonic()
        result = box.run(["install-service"])
        took = time.monotonic() - start
        self.assertEqual((result.returncode, result.stderr), (0, sandbox.UNLOAD_LINE))
        return box, took

    def loaded(self, box):
        return os.path.exists(box.path(b"/sandbox/state/loaded/net.talvane.vpn.daemon"))

    def test_a_print_whose_end_a_tracer_holds_is_given_up_at_the_bound(self):
        box, install_seconds = self.installed_box()
        first = len(box.calls())
        os.rename(box.path(b"/bin/launchctl"), box.path(b"/sandbox/bin/launchctl_wrapper.sh"))
        with open(box.path(b"/bin/launchctl"), "w") as f:
            f.write(TRACED_PRINT)
        os.chmod(box.path(b"/bin/launchctl"), 0o755)
        box.set_modes(teardown_seconds=1.0)
        cpu = children_cpu_seconds()
        start = time.monotonic()
        result = box.run(["install-service"], timeout=600)
        took = time.monotonic() - start
        cpu = children_cpu_seconds() - cpu
        if os.path.exists(box.path(b"/sandbox/state/not-traced")):
            self.skipTest("ptrace's PTRACE_SEIZE is refused here")
        calls = box.calls()[first:]
        # The one question never answered: the tool gave it up at the bound
        # and loaded, once the old job had long gone.
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual([c["argv"][0] for c in calls], ["unload", "print", "load"])
        self.assertTrue(self.loaded(box))
        # The bound begins once the unload (recorded as it starts) has ended
        # and before the question, which a busy machine may record a stand-in
        # start after it.
        self.assertGreaterEqual(calls[2]["at"] - calls[0]["at"], BOUND_SECONDS)
        # Within the bound and a few installations' time (the load's own
        # among them), far from the tracer's end; and the wait slept.
        self.assertLess(took, BOUND_SECONDS + 5 * install_seconds)
        self.assertLess(cpu, took / 4, "%.1f s of the processor in %.1f s" % (cpu, took))

    def test_a_reinstall_where_pidfd_open_is_refused_waits_for_the_old_job(self):
        box, _ = self.installed_box()
        with open(box.path(b"/sandbox/bin/refuse_pidfd_open.py"), "w") as f:
            f.write(REFUSE_PIDFD_OPEN)
        first = len(box.calls())
        teardown = 2.0
        box.set_modes(teardown_seconds=teardown)
        result = box.run([b"-S", b"/sandbox/bin/refuse_pidfd_open.py", b"/opt/vpn/zuv-setup", b"install-service"],
                         exec_path=b"/usr/bin/python3", argv0=b"python3", timeout=600)
        if result.returncode == 77:
            self.skipTest("a seccomp filter that refuses pidfd_open cannot be set here")
        calls = box.calls()[first:]
        verbs = [c["argv"][0] for c in calls]
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual((verbs[0], verbs[-1], set(verbs[1:-1])), ("unload", "load", {"print"}))
        self.assertGreaterEqual(len(verbs), 4)
        self.assertTrue(self.loaded(box))
        self.assertGreaterEqual(calls[-1]["at"] - calls[0]["at"], teardown)


if __name__ == "__main__":
    TOOL = sandbox.start_suite("test_child_end.py")
    run_suite()
