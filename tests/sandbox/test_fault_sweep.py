#!/usr/bin/env python3
"""install-service with each of its system calls failed in turn, and
ended by a signal at each of them.

One successful run is traced with strace (the tool's own process only) to
list every system call it makes after the dynamic loader and the C library
have started it, that is from its first own call, fcntl(0, F_GETFD). Then,
for each occurrence of each of those calls, the tool runs again with just
that occurrence failed (strace -e inject=CALL:error=E:when=N), once with an
error number that fits the call and once with EINTR, with and without a
previous job file (a loaded job unloads silently, a missing one does not).

Whatever fails, the tool must end by itself, with status 0 or 1, never by
a signal and never hang:
- status 0 only with the expected job file, and the load run after it was
  complete, and the unload either run or its failure line printed;
- status 1 always with a report on standard error.

Then, for each occurrence of each call but exit_group, the tool runs again
with SIGTERM, SIGINT, SIGHUP and SIGQUIT in turn sent at that call
(strace -e inject=CALL:signal=S:when=N), with and without a previous job
file: the job file must then be the previous document or the new one,
whole (or still absent), never cut.

Usage: test_fault_sweep.py PATH-TO-ZUV-SETUP
Exits 77 (skipped) off Linux or without root, where no sandbox can be
made, when strace is missing, or when the tool is an AddressSanitizer build
(whose runtime makes system calls of its own, and dies by design when they
fail); 1 with the cause when, as root on Linux, a sandbox cannot be made.
"""
import concurrent.futures
import os
import re
import shutil
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sandbox  # noqa: E402
from sandbox import UNLOAD_LINE  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from expected import job_document as document, run_suite  # noqa: E402

TOOL = None
# A run may wait 30 s for launchd to let a job go that an unload left loaded.
RUN_BOUND_SECONDS = 90
DAEMON = b"/opt/vpn/zuv-vpnd"
# The tool's first own system call: everything before it belongs to the
# loader and the C library's start-up.
FIRST_OWN_CALL = re.compile(r"^fcntl\(0, F_GETFD\)")
CALL = re.compile(r"^([a-z0-9_]+)\((.*)$")

# An error number that the call can report, by call. A call that is not here
# fails the sweep until someone chooses one: the table follows the trace.
FITTING_ERROR = {
    "clone": "EAGAIN",
    "clone3": "EAGAIN",
    "clock_nanosleep": "EINVAL",
    "fcntl": "EINVAL",
    "fsync": "EIO",
    "mmap": "ENOMEM",
    "munmap": "EINVAL",
    "openat": "EACCES",
    "pidfd_open": "EMFILE",
    "pipe2": "EMFILE",
    "poll": "ENOMEM",
    "prlimit64": "EPERM",
    "read": "EIO",
    "rt_sigaction": "EINVAL",
    "rt_sigprocmask": "EINVAL",
    "wait4": "ECHILD",
    "write": "ENOSPC",
}


# Calls that a real system interrupts (EINTR), which the tool repeats: an
# interrupted one must change nothing of the outcome. The others never fail
# with EINTR, and any sound report will do for them.
REPEATED_WHEN_INTERRUPTED = {"openat", "read", "write", "poll", "wait4", "fsync", "clock_nanosleep"}


def not_run(name, args, error):
    """Why an injection is left out: it would make a state no system has.
    None when it is run."""
    if name == "close":
        # strace skips the call, so a "failed" close leaves the descriptor
        # open; a real close always frees it, whatever it returns.
        return "a failed close frees the descriptor on every system"
    if name == "brk":
        return "Linux brk never returns an error code, only the old break"
    if name == "exit_group":
        return "exit_group does not return"
    if name == "restart_syscall":
        # Seen under load, when a stop of the tracer's interrupts a sleep.
        return "restart_syscall is the kernel resuming an interrupted call, not a call the tool makes"
    if name == "fcntl" and args.startswith(("0, F_GETFD", "1, F_GETFD", "2, F_GETFD")) and error != "EINTR":
        return "F_GETFD can fail only with EBADF, which an open descriptor cannot give"
    return None


def traced_calls(trace):
    """(name, arguments) of each call from the tool's first own one on."""
    calls, started = [], False
    for line in trace.splitlines():
        match = CALL.match(line)
        if not match:
            continue  # signals, exit notices
        started = started or bool(FIRST_OWN_CALL.match(line))
        calls.append((match.group(1), match.group(2), started))
    return calls


def cases_from(trace):
    """The injections for one trace: (name, occurrence, error, arguments),
    the occurrence counted from the start of the process as strace counts."""
    cases, skipped, seen = [], set(), {}
    for name, args, own in traced_calls(trace):
        seen[name] = seen.get(name, 0) + 1
        if not own:
            continue
        for error in (FITTING_ERROR.get(name, "?"), "EINTR"):
            reason = not_run(name, args, error)
            if reason:
                skipped.add((name, reason))
            else:
                cases.append((name, seen[name], error, args))
    return cases, skipped


def workers():
    """How many runs go side by side: two for each processor this suite may
    use (os.cpu_count() counts the machine's, not those that taskset
    leaves), since each spends part of its time waiting for the previous
    job's teardown, and no more than 8, since the suites that ctest runs
    beside this one time launchctl's questions and wait out bounds."""
    return min(8, 2 * len(os.sched_getaffinity(0)))

# With a previous job, launchd goes on holding its label this long after the
# unload, so that the tool asks more than once and pauses between.
TEARDOWN_SECONDS = 0.3


class Box(sandbox.Sandbox):
    """A sandbox with or without a previous, loaded job file (naming
    PREVIOUS_DAEMON)."""

    def __init__(self, previous, previous_daemon=DAEMON):
        super().__init__(TOOL)
        if previous:
            self.set_modes(teardown_seconds=TEARDOWN_SECONDS)
            with open(self.path(sandbox.JOB_FILE), "wb") as f:
                f.write(document(previous_daemon))
            open(self.path(b"/sandbox/state/loaded/net.talvane.vpn.daemon"), "w").close()

    def strace(self, strace_args):
        """Runs the tool under strace inside; bounded, and on time-out the
        whole process group is killed, not only strace."""
        command = [sandbox.RUN_IN_SANDBOX.encode(), self.root, b"plain", b"", b"--",
                   b"/usr/bin/env", b"-i", b"PATH=" + sandbox.SANDBOX_PATH.encode(),
                   b"/usr/bin/strace", b"-qq"] + strace_args + [b"/opt/vpn/zuv-setup", b"install-service"]
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, start_new_session=True)
        try:
            out, err = process.communicate(timeout=RUN_BOUND_SECONDS)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.communicate()
            return None
        return process.returncode, out, err


def trace_of(previous):
    with Box(previous) as box:
        result = box.strace([b"-o", b"/tmp/trace.txt"])
        with open(box.path(b"/tmp/trace.txt")) as f:
            return result, f.read()


def judge(previous, case, clean_stderr):
    """Runs one injection; returns (what was wrong with the outcome, or None,
    and the standard error). CLEAN_STDERR: what the run without an injection
    wrote."""
    name, occurrence, error, _ = case
    with Box(previous) as box:
        inject = "inject=%s:error=%s:when=%d" % (name, error, occurrence)
        result = box.strace([b"-o", b"/dev/null", b"-e", b"trace=" + name.encode(), b"-e", inject.encode()])
        if result is None:
            return "did not end within %d s" % RUN_BOUND_SECONDS, b""
        status, out, err = result
        if error == "EINTR" and name in REPEATED_WHEN_INTERRUPTED and (status, err) != (0, clean_stderr):
            return "an interrupted %s was not repeated: status %d, %r" % (name, status, err), err
        return fault_in(status, out, err, box), err


def fault_in(status, out, err, box):
    """None when an outcome is sound, or what is wrong with it."""
    if status < 0 or status > 1:
        return "status %d (a signal ends the tool with 128 + its number)" % status
    if out:
        return "wrote to standard output: %r" % out
    if status == 1:
        if not (err.startswith(b"Error: ") or b"\nError: " in err) or not err.endswith(b"\n"):
            return "status 1 without a report: %r" % err
        return None
    calls = box.calls()
    verbs = [c["argv"][0] for c in calls]
    if box.job_file() != document(DAEMON):
        return "status 0 without the expected job file"
    if "load" not in verbs or calls[verbs.index("load")]["job_file"].encode("latin-1") != document(DAEMON):
        return "status 0, but no load of the complete job file: %r" % verbs
    unloaded = verbs.index("load") > 0 and verbs[0] == "unload"
    # The failure line of the unload is the only thing a success may write.
    lines = err.splitlines(keepends=True)
    if len(lines) > 1 or (lines and not lines[0].endswith(b"\n")):
        return "status 0 with more than one line on standard error: %r" % err
    if not unloaded and not lines:
        return "status 0 without the unload and without its failure line"
    return None


def job_file_calls(trace):
    """The calls made on the job file's descriptor, from its open to its close."""
    opened = re.search(r'^openat\(AT_FDCWD, "%s", [^)]*\) = (\d+)$' % re.escape(sandbox.JOB_FILE), trace, re.M)
    if not opened:
        return []
    fd, names = opened.group(1), []
    for name, args, _ in traced_calls(trace[opened.end():]):
        if args.startswith(fd + ",") or args.startswith(fd + ")"):
            names.append(name)
            if name == "close":
                break
    return names


def signalled(previous, case):
    """Runs the tool with SIGNAL sent as call NAME #OCCURRENCE returns;
    yields what is wrong with the job file afterwards, or None. The previous
    job file names another daemon, so that the old and the new document
    differ."""
    name, occurrence, signal_name = case
    with Box(previous, previous_daemon=b"/opt/old/zuv-vpnd") as box:
        inject = "inject=%s:signal=%s:when=%d" % (name, signal_name, occurrence)
        result = box.strace([b"-o", b"/dev/null", b"-e", b"trace=" + name.encode(), b"-e", inject.encode()])
        if result is None:
            return "did not end within %d s" % RUN_BOUND_SECONDS
        left = box.job_file()
        whole = {document(DAEMON), document(b"/opt/old/zuv-vpnd") if previous else None}
        return None if left in whole else "job file cut: %r" % (left if left is None else len(left))


class FaultSweep(unittest.TestCase):
    def test_every_call_failed_in_turn(self):
        for previous in (False, True):
            with self.subTest(previous_job_file=previous):
                result, trace = trace_of(previous)
                self.assertEqual(result[0], 0, "the traced run itself failed: %r" % (result,))
                self.assertEqual(result[2], b"" if previous else UNLOAD_LINE)
                # The whole document in one write, synchronised before the close.
                self.assertEqual(job_file_calls(trace), ["write", "fsync", "close"])
                cases, skipped = cases_from(trace)
                unknown = sorted({c[0] for c in cases if c[2] == "?"})
                self.assertEqual(unknown, [], "calls without a fitting error number in FITTING_ERROR")
                self.assertIn(("openat", "EACCES"), {(c[0], c[2]) for c in cases})
                # The wait for launchd to let the old job go paused at least
                # once, for 100 ms.
                paused = any(c[0] == "clock_nanosleep" and "tv_nsec=100000000" in c[3] for c in cases)
                self.assertEqual(paused, previous)
                with concurrent.futures.ThreadPoolExecutor(workers()) as pool:
                    outcomes = list(pool.map(lambda case: (case, judge(previous, case, result[2])), cases))
                faults = ["%s #%d (%s) with %s: %s" % (c[0], c[1], c[3][:60], c[2], fault)
                          for c, (fault, _) in outcomes if fault]
                self.assertEqual(faults, [])
                # The injections took effect: the job file's open, failed.
                opened = [err for c, (_, err) in outcomes if c[0] == "openat" and c[2] == "EACCES"]
                self.assertEqual(opened[-1].splitlines()[-1], b"    1: Permission denied (os error 13)")
                print("\n  previous job file %s: %d injections run; left out: %s"
                      % (previous, len(cases), "; ".join("%s (%s)" % s for s in sorted(skipped))))

    def test_a_terminating_signal_at_any_call_leaves_a_whole_job_file(self):
        # A Ctrl-C, a dropped session or an installer's kill, as each of the
        # tool's own calls returns: the job file is the previous document or
        # the new one, whole (or still absent), never cut.
        for previous in (False, True):
            with self.subTest(previous_job_file=previous):
                _, trace = trace_of(previous)
                seen, cases = {}, []
                for name, _, own in traced_calls(trace):
                    seen[name] = seen.get(name, 0) + 1
                    if own and name != "exit_group":
                        cases += [(name, seen[name], s) for s in ("SIGTERM", "SIGINT", "SIGHUP", "SIGQUIT")]
                self.assertIn("openat", {c[0] for c in cases})
                with concurrent.futures.ThreadPoolExecutor(workers()) as pool:
                    outcomes = list(pool.map(lambda case: (case, signalled(previous, case)), cases))
                faults = ["%s %s #%d: %s" % (c[2], c[0], c[1], fault) for c, fault in outcomes if fault]
                self.assertEqual(faults, [])


def cannot_sweep(tool):
    if shutil.which("strace") is None:
        return "strace is not installed"
    if sandbox.asan_build(tool):
        return "an AddressSanitizer build makes system calls of its own and dies when they fail"
    return None


if __name__ == "__main__":
    TOOL = sandbox.start_suite("test_fault_sweep.py", cannot_sweep)
    run_suite()
