#!/usr/bin/env python3
"""Binary-level tests of the command line: the built zuv-setup started with a
chosen argument vector, environment and standard descriptors; standard output,
standard error and exit status compared byte for byte.

Usage: test_cli.py PATH-TO-ZUV-SETUP
"""
import errno
import os
import pty
import random
import select
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from expected import run_suite, testdata, usage_error_cases, usage_error_text  # noqa: E402

TOOL = None

TOP_HELP = testdata("help/top.txt")
TOP_HELP_STYLED = testdata("styled/top-help.txt")
INSTALL_HELP = testdata("help/install-service.txt")
PREPARE_HELP = testdata("help/prepare-restart.txt")
HELP_HELP = testdata("help/help.txt")
INSTALL_STYLED_ERROR = testdata("styled/install-error.txt")

# The closing lines that every usage error shares, as the table has them.
CLOSING = b"\n\n" + usage_error_text([b"restart"]).split(b"\n\n")[-1]

# The version as CMakeLists.txt gives it (ctest passes it on).
VERSION = b"zuv-setup " + os.environ["ZUV_VERSION"].encode() + b"\n"


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items()
           if k not in ("NO_COLOR", "CLICOLOR_FORCE", "CLICOLOR", "TERM", "CI",
                        "ZUV_BACKTRACE", "ZUV_LIB_BACKTRACE")}
    env.update(extra)
    return env


def run(args, arg0=b"zuv-setup", env=None, **kwargs):
    return subprocess.run([arg0] + list(args), executable=TOOL, capture_output=True,
                          env=clean_env() if env is None else env, stdin=subprocess.DEVNULL,
                          **kwargs)


class Streams(unittest.TestCase):
    def test_table(self):
        # argument 0, args, stdout, stderr, status
        cases = [
            (b"zuv-setup", [], b"", TOP_HELP, 2),
            (b"zuv-setup", [b"--"], b"", TOP_HELP, 2),
            (b"zuv-setup", [b"-h"], TOP_HELP, b"", 0),
            (b"zuv-setup", [b"--help"], TOP_HELP, b"", 0),
            (b"zuv-setup", [b"--help", b"install-service"], TOP_HELP, b"", 0),
            (b"zuv-setup", [b"help", b"install-service"], INSTALL_HELP, b"", 0),
            (b"zuv-setup", [b"install-service", b"--help"], INSTALL_HELP, b"", 0),
            (b"zuv-setup", [b"-V"], VERSION, b"", 0),
            (b"zuv-setup", [b"--version"], VERSION, b"", 0),
            # The version line names the command itself, whatever argument 0 holds.
            (b"/opt/x/setup-tool", [b"-V"], VERSION, b"", 0),
            (b"zuv-setup", [b"prepare-restart"], b"", b"", 0),
            (b"zuv-setup", [b"prepare-restart", b"--"], b"", b"", 0),
        ]
        # Every usage error of the hand-written table, on standard error, status 2.
        cases += [(arg0, args, b"", text, 2) for arg0, args, text in usage_error_cases()]
        for arg0, args, out, err, status in cases:
            with self.subTest(arg0=arg0, args=args):
                result = run(args, arg0=arg0)
                self.assertEqual(result.stdout, out)
                self.assertEqual(result.stderr, err)
                self.assertEqual(result.returncode, status)


class Colour(unittest.TestCase):
    def test_pipe_without_variables_is_plain(self):
        self.assertEqual(run([b"--help"]).stdout, TOP_HELP)

    def test_forced_into_a_pipe(self):
        env = clean_env(CLICOLOR_FORCE="1")
        self.assertEqual(run([b"--help"], env=env).stdout, TOP_HELP_STYLED)
        self.assertEqual(run([b"install"], env=env).stderr, INSTALL_STYLED_ERROR)
        # The no-argument help goes to standard error, styled by its own decision.
        self.assertEqual(run([], env=env).stderr, TOP_HELP_STYLED)

    def test_no_color_wins(self):
        env = clean_env(CLICOLOR_FORCE="1", NO_COLOR="1")
        self.assertEqual(run([b"--help"], env=env).stdout, TOP_HELP)

    def test_each_stream_decides_for_itself(self):
        # Standard output a terminal, standard error a pipe: the usage error is plain.
        out, err, status = run_on_terminal([b"install"], clean_env(TERM="xterm"), stderr_on_terminal=False)
        self.assertEqual((out, err, status), (b"", usage_error_text([b"install"]), 2))

    def test_terminal(self):
        cases = [
            (clean_env(TERM="xterm"), TOP_HELP_STYLED),
            (clean_env(TERM="dumb"), TOP_HELP),
            (clean_env(TERM="dumb", CLICOLOR="1"), TOP_HELP_STYLED),
            (clean_env(TERM="xterm", CLICOLOR="0"), TOP_HELP),
            (clean_env(CI="true"), TOP_HELP_STYLED),
        ]
        for env, expected in cases:
            with self.subTest(env={k: env.get(k) for k in ("TERM", "CLICOLOR", "CI")}):
                out, _, status = run_on_terminal([b"--help"], env)
                # The terminal turns each line feed into CR LF.
                self.assertEqual(out.replace(b"\r\n", b"\n"), expected)
                self.assertEqual(status, 0)

    def test_layout_does_not_depend_on_width(self):
        for columns in (40, 200):
            with self.subTest(columns=columns):
                out, _, _ = run_on_terminal([b"--help"], clean_env(TERM="dumb", COLUMNS=str(columns)),
                                            columns=columns)
                self.assertEqual(out.replace(b"\r\n", b"\n"), TOP_HELP)


def run_on_terminal(args, env, stderr_on_terminal=True, columns=80):
    """Runs the tool with standard output (and standard error) on a
    pseudo-terminal; returns what the terminal showed, standard error when it
    went to a pipe, and the exit status."""
    import fcntl
    import struct
    import termios
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    proc = subprocess.Popen([b"zuv-setup"] + args, executable=TOOL, stdin=subprocess.DEVNULL,
                            stdout=slave, stderr=slave if stderr_on_terminal else subprocess.PIPE, env=env)
    os.close(slave)
    shown = b""
    while True:
        ready, _, _ = select.select([master], [], [], 10)
        if not ready:
            break
        try:
            chunk = os.read(master, 65536)
        except OSError:  # EIO once the last writer has gone
            break
        if not chunk:
            break
        shown += chunk
    err = b""
    if proc.stderr:
        err = proc.stderr.read()
        proc.stderr.close()
    status = proc.wait()
    os.close(master)
    return shown, err, status


class ClosedAndBrokenStreams(unittest.TestCase):
    def test_closed_stdout_keeps_status(self):
        for args, status in (([b"--help"], 0), ([b"-V"], 0), ([b"bogus"], 2), ([], 2)):
            with self.subTest(args=args):
                proc = subprocess.run([b"zuv-setup"] + args, executable=TOOL, env=clean_env(),
                                      stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                      close_fds=True, pass_fds=(),
                                      preexec_fn=lambda: os.close(1))
                self.assertEqual(proc.returncode, status)

    def test_all_standard_descriptors_closed(self):
        def close_all():
            for fd in (0, 1, 2):
                os.close(fd)
        proc = subprocess.run([b"zuv-setup", b"-V"], executable=TOOL, env=clean_env(), preexec_fn=close_all)
        self.assertEqual(proc.returncode, 0)

    def test_broken_stderr_pipe_keeps_status(self):
        r, w = os.pipe()
        os.close(r)
        proc = subprocess.run([b"zuv-setup", b"bogus"], executable=TOOL, env=clean_env(),
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=w)
        os.close(w)
        self.assertEqual(proc.returncode, 2)


class NonBlockingStreams(unittest.TestCase):
    """A caller may hand the tool a non-blocking stream that is full: a write
    that would block waits until the stream can take more."""

    def run_into_full_pipe(self, args, stream, executable=None):
        """Runs the tool with STREAM ("stdout" or "stderr") on a non-blocking
        pipe that is full; drains it only after a while. Returns what the tool
        wrote there and its exit status."""
        r, w = os.pipe()
        os.set_blocking(w, False)
        filler = 0
        try:
            while True:
                filler += os.write(w, b"f" * 4096)
        except BlockingIOError:
            pass
        other = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
        other[stream] = w
        proc = subprocess.Popen([b"zuv-setup"] + args, executable=executable or TOOL, env=clean_env(),
                                stdin=subprocess.DEVNULL, **other)
        os.close(w)
        proc_done_early = False
        try:
            proc.wait(timeout=0.5)
            proc_done_early = True
        except subprocess.TimeoutExpired:
            pass
        received = b""
        while True:
            chunk = os.read(r, 65536)
            if not chunk:
                break
            received += chunk
        os.close(r)
        status = proc.wait(timeout=10)
        self.assertEqual(received[:filler], b"f" * filler)
        # A tool that gave up on the full pipe would have ended at once.
        self.assertFalse(proc_done_early, "the tool did not wait for the pipe")
        return received[filler:], status

    def test_help_and_usage_error(self):
        self.assertEqual(self.run_into_full_pipe([b"--help"], "stdout"), (TOP_HELP, 0))
        # The word after an unrecognized one is never read.
        self.assertEqual(self.run_into_full_pipe([b"install", b"x"], "stderr"), (usage_error_text([b"install"]), 2))

    def test_error_report(self):
        # A directory name that is not UTF-8: refused before anything is run
        # or written.
        with tempfile.TemporaryDirectory() as tmp:
            tool_dir = tmp.encode() + b"/v\xff"
            try:
                os.mkdir(tool_dir)
            except OSError as e:
                if e.errno != errno.EILSEQ:
                    raise
                # APFS, on every Mac, takes only UTF-8 names.
                self.skipTest("this file system refuses a name that is not UTF-8 (EILSEQ)")
            shutil.copy(TOOL, tool_dir + b"/zuv-setup")
            self.assertEqual(self.run_into_full_pipe([b"install-service"], "stderr", tool_dir + b"/zuv-setup"),
                             (b'Error: Failed to convert binary path to string: "' + tmp.encode()
                              + b'/v\\xFF/zuv-vpnd"\n', 1))


class ArbitraryBytes(unittest.TestCase):
    def test_random_arguments_end_in_a_parser_outcome(self):
        rng = random.Random(20261218)
        alphabet = [b"-", b"--", b"=", b"h", b"V", b"help", b"\xff", b"\xc3", b"\xa9", b"", b"x", b" ",
                    b"prepare", b"install", b"\xe2\x80\x8b"]
        for _ in range(200):
            args = [b"".join(rng.choice(alphabet) for _ in range(rng.randint(1, 5)))
                    for _ in range(rng.randint(0, 4))]
            if any(a in (b"prepare-restart", b"install-service") for a in args):
                continue
            with self.subTest(args=args):
                result = run(args)
                self.assertIn(result.returncode, (0, 2))
                if result.returncode == 0:
                    self.assertIn(result.stdout, (TOP_HELP, VERSION, INSTALL_HELP, PREPARE_HELP, HELP_HELP))
                    self.assertEqual(result.stderr, b"")
                else:
                    self.assertEqual(result.stdout, b"")
                    self.assertTrue(result.stderr == TOP_HELP or (
                        result.stderr.startswith(b"error: ") and
                        result.stderr.endswith(CLOSING)), result.stderr)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: test_cli.py PATH-TO-ZUV-SETUP")
    TOOL = sys.argv.pop(1)
    run_suite()
