"""The one reader of the hand-written expected texts under tests/testdata/
for the Python suites, and their common way to run and report skips."""
import os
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


def usage_error_cases():
    """(arguments, text) of each case of tests/testdata/usage-errors.txt: a
    line "$ ARGS" (words split at spaces, '' for an empty word, backslash
    escapes for bytes), then the text on standard error."""
    cases = []
    for line in testdata("usage-errors.txt").splitlines(keepends=True):
        if line.startswith(b"$ "):
            words = line[2:].rstrip(b"\n").split(b" ")
            args = [b"" if w == b"''" else w.decode("ascii").encode("latin-1").decode("unicode_escape")
                    .encode("latin-1") for w in words]
            cases.append((args, b""))
        elif cases:
            cases[-1] = (cases[-1][0], cases[-1][1] + line)
    return cases


def usage_error_text(args):
    """The text of the case of usage-errors.txt whose arguments are ARGS."""
    for case_args, text in usage_error_cases():
        if case_args == args:
            return text
    raise KeyError(args)


def run_suite():
    """unittest.main, then one line per skipped test with its reason, so
    that no skip goes unexplained; exits 1 on a failure."""
    program = unittest.main(verbosity=1, exit=False)
    for test, reason in program.result.skipped:
        print(f"skipped: {test.id()}: {reason}")
    raise SystemExit(0 if program.result.wasSuccessful() else 1)
