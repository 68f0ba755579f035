"""The one reader of the hand-written expected texts under tests/testdata/
for the Python suites, and their common way to run and report skips."""
import os
import signal
import subprocess
import unittest

TESTDATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "testdata")


def testdata(name):
    """An expected text, written by hand under tests/testdata/, as bytes."""
    with open(os.path.join(TESTDATA, name), "rb") as f:
        return f.read()


def job_document(daemon_path):
    """The job file for DAEMON-PATH (bytes, already escaped): the hand-written
    tests/testdata/daemon-opt-vpn.plist with that daemon."""
    return testdata("daemon-opt-vpn.plist").replace(
        b"<string>/opt/vpn/zuv-vpnd</string>", b"<string>" + daemon_path + b"</string>", 1)


def table_word(word):
    """One word as usage-errors.txt writes it: '' for an empty one, \\xNN for a byte."""
    return b"" if word == b"''" else word.decode("ascii").encode("latin-1").decode("unicode_escape").encode("latin-1")


def usage_error_cases():
    """(argument 0, arguments, text) of each case of
    tests/testdata/usage-errors.txt: a line "[ARGV0] $ ARGS" (words split at
    spaces), then the text on standard error."""
    cases = []
    for line in testdata("usage-errors.txt").splitlines(keepends=True):
        head, dollar, rest = line.rstrip(b"\n").partition(b"$ ")
        if dollar and (head == b"" or head.endswith(b" ")) and not line.startswith(b"#"):
            arg0 = table_word(head[:-1]) if head else b"zuv-setup"
            cases.append((arg0, [table_word(w) for w in rest.split(b" ")], b""))
        elif cases:
            cases[-1] = cases[-1][:2] + (cases[-1][2] + line,)
    return cases


def usage_error_text(args):
    """The text of the case of usage-errors.txt whose arguments are ARGS,
    started as zuv-setup."""
    for arg0, case_args, text in usage_error_cases():
        if (arg0, case_args) == (b"zuv-setup", args):
            return text
    raise KeyError(args)


def run_suite():
    """unittest.main, then one line per skipped test with its reason, so
    that no skip goes unexplained; exits 1 on a failure."""
    program = unittest.main(verbosity=1, exit=False)
    for test, reason in program.result.skipped:
        print(f"skipped: {test.id()}: {reason}")
    raise SystemExit(0 if program.result.wasSuccessful() else 1)


def bounded(command, seconds, **options):
    """Runs COMMAND in a session of its own, its standard input /dev/null
    and its output taken as text, with OPTIONS for subprocess.Popen (cwd,
    env); returns the CompletedProcess. After SECONDS its process group is
    killed and subprocess.TimeoutExpired raised, so that a hang leaves no
    process behind."""
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True, start_new_session=True, **options)
    try:
        out, err = process.communicate(timeout=seconds)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate()
        raise
    return subprocess.CompletedProcess(command, process.returncode, out, err)
