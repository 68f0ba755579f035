#!/usr/bin/env python3
"""How install-service runs launchctl, end to end in the sandbox of
tests/sandbox: judged by its standard error whatever else it does (output
alone, a flood, an early close, a signal), with the tool's standard input
and environment and no other descriptor, from /bin/launchctl whatever PATH
says, and with default signals and an empty signal mask.

Usage: test_launchctl_runs.py PATH-TO-ZUV-SETUP [TEST...]
Exits 77 (skipped) when sandboxes cannot be made here because this is not
Linux or not root.
"""
import os
import signal
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import sandbox  # noqa: E402
import service_case  # noqa: E402
from expected import job_document as document, run_suite  # noqa: E402
from service_case import INSTALL, LOAD_FAILED, UNLOAD_LINE, SandboxCase  # noqa: E402

class Children(SandboxCase):
    def test_judged_by_standard_error(self):
        # mode of both runs, expected standard error, status
        cases = [
            ("stdout-only", b"", 0),
            ("exit1-silent", b"", 0),
            ("newline-stderr", UNLOAD_LINE + LOAD_FAILED, 1),
            ("flood", UNLOAD_LINE + LOAD_FAILED, 1),
            ("close-stdout-early", UNLOAD_LINE + LOAD_FAILED, 1),
            # Ended by a signal, with nothing written: failed all the same.
            ("killed-by-signal", UNLOAD_LINE + LOAD_FAILED, 1),
        ]
        for mode, stderr, status in cases:
            with self.subTest(mode=mode):
                box = self.make()
                box.set_modes(unload=mode, load=mode, flood_bytes=8 << 20)
                self.assertRun(box.run(["install-service"], timeout=120), stderr, status)
                self.assertEqual(self.verbs(box), INSTALL)
                self.assertEqual(box.job_file(), document(b"/opt/vpn/zuv-vpnd"))

    def test_only_the_load_judged_failed(self):
        box = self.make()
        box.set_modes(load="newline-stderr")
        self.assertRun(box.run(["install-service"]), UNLOAD_LINE + LOAD_FAILED, 1)
        self.assertEqual(box.job_file(), document(b"/opt/vpn/zuv-vpnd"))

    def test_inherits_stdin_and_environment_and_nothing_else(self):
        box = self.make()
        env = {"PATH": sandbox.SANDBOX_PATH, "FOO": "bar", "SPACED": "a b\tc", "CLICOLOR_FORCE": "1",
               "EMPTY": ""}
        with tempfile.TemporaryFile() as stdin:
            stdin.write(b"stdin-data\n")
            stdin.seek(0)
            self.assertRun(box.run(["install-service"], env=env, stdin=stdin), UNLOAD_LINE, 0)
        calls = box.calls()
        self.assertEqual([c["stdin"] for c in calls], ["stdin-data\n", "", ""])  # one file offset, shared
        for call in calls:
            self.assertEqual(call["env"], env)
            self.assertEqual(call["fds"], [0, 1, 2])


DECOY = b"#!/usr/bin/sh\necho decoy >> /sandbox/state/decoy-ran\n"


class Hardening(SandboxCase):
    def test_launchctl_is_never_looked_up_along_path(self):
        # where the decoy launchctl stands, the PATH, the working directory
        cases = [
            (b"/sandbox/bin", "/sandbox/bin:/usr/bin:/bin", b"/"),
            (b"/opt/vpn", ":.:/somewhere", b"/opt/vpn"),
            (b"/opt/vpn", ":/usr/bin", b"/opt/vpn"),
            (b"/opt/vpn", "/usr/bin::/bin", b"/opt/vpn"),
            (b"/tmp", "tmp:/bin", b"/"),
        ]
        for decoy_dir, path, cwd in cases:
            with self.subTest(path=path):
                box = self.make()
                with open(box.path(decoy_dir + b"/launchctl"), "wb") as f:
                    f.write(DECOY)
                os.chmod(box.path(decoy_dir + b"/launchctl"), 0o755)
                self.assertRun(box.run(["install-service"], env={"PATH": path}, cwd=cwd), UNLOAD_LINE, 0)
                self.assertEqual(self.verbs(box), INSTALL)
                self.assertFalse(os.path.exists(box.path(b"/sandbox/state/decoy-ran")))

    def test_children_start_with_default_signals_and_an_empty_mask(self):
        # The tool ignores SIGPIPE and SIGXFSZ; a caller may leave signals
        # ignored and blocked, and an ignored SIGCHLD would also make the wait
        # fail with ECHILD. Their bits must be clear in the child; the C
        # library may keep signals of its own.
        def bits(*names):
            return sum(1 << (getattr(signal, n) - 1) for n in names)
        ignored_here = bits("SIGPIPE", "SIGXFSZ", "SIGCHLD")
        blocked_here = bits("SIGUSR1", "SIGTERM")
        for options in ((), ("--ignore", "SIGCHLD", "--ignore", "SIGPIPE", "--block", "SIGUSR1",
                             "--block", "SIGTERM")):
            with self.subTest(options=options):
                box = self.make()
                self.assertRun(box.run(["install-service"], launch_options=options), UNLOAD_LINE, 0)
                self.assertEqual(self.verbs(box), INSTALL)
                states = box.signal_states()
                self.assertEqual(len(states), 3)
                for state in states:
                    masks = dict(line.split(": ") for line in state)
                    self.assertEqual(int(masks["SigIgn"], 16) & ignored_here, 0, state)
                    self.assertEqual(int(masks["SigBlk"], 16) & blocked_here, 0, state)


if __name__ == "__main__":
    service_case.start("test_launchctl_runs.py")
    run_suite()
