#!/usr/bin/env python3
"""install-service end to end: the real zuv-setup in a sandbox whose
/Library/LaunchDaemons is its own, with the launchctl stand-in at /bin/launchctl.

Usage: test_install_service.py PATH-TO-ZUV-SETUP [TEST...]
The Packaging rows run the packager's scripts under the bash 3.2 that
ZUV_BASH32 names, as the sandbox's /bin/sh, as on a Mac; without it, under
this system's /bin/sh. postinstall's refusals run through both of its
branches: this system's ls, and the Mac's with the stand-ins of
tests/mac/standins (uname answering Darwin, BSD ls) first on PATH.
Exits 77 (skipped) when sandboxes cannot be made here because this is not
Linux or not root, and 1 when ZUV_BASH32 names no bash 3.2.
"""
import concurrent.futures
import os
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sandbox  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from expected import job_document as document, run_suite, usage_error_text  # noqa: E402

TOOL = None
BASH32 = None  # the bash 3.2 that runs the Packaging rows as /bin/sh, or None
JOB = sandbox.JOB_FILE
UNLOAD_LINE = sandbox.UNLOAD_LINE
LOAD_FAILED = b"Error: Launchd failed to load config\n"
# The launchctl calls of one installation: the unload, the question whether
# launchd still holds the old job (once, when it does not), the load.
INSTALL = ["unload", "print", "load"]
PRINT_ARGV = ["print", "system/net.talvane.vpn.daemon"]


def write_error(code, kind, message):
    return (b"Error: Failed to write daemon configuration\n\nCaused by:\n"
            b"    0: Io(Os { code: %d, kind: %s, message: \"%s\" })\n"
            b"    1: %s (os error %d)\n" % (code, kind, message, message, code))


def asan_build():
    return sandbox.asan_build(TOOL)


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


class Installs(SandboxCase):
    def test_first_install_then_reinstall(self):
        box = self.make()
        self.assertRun(box.run(["install-service"]), UNLOAD_LINE, 0)
        self.assertEqual(box.job_file(), document(b"/opt/vpn/zuv-vpnd"))
        info = os.stat(box.path(JOB))
        self.assertEqual((info.st_uid, stat.S_IMODE(info.st_mode)), (0, 0o644))
        calls = box.calls()
        self.assertEqual([c["argv"] for c in calls],
                         [["unload", "-w", JOB], PRINT_ARGV, ["load", "-w", JOB]])
        # The unload ran before the file existed; the load saw it complete.
        self.assertIsNone(calls[0]["job_file"])
        self.assertEqual(calls[2]["job_file"].encode("latin-1"), document(b"/opt/vpn/zuv-vpnd"))
        self.assertEqual([r["argv"] for r in box.daemon_runs()], [["/opt/vpn/zuv-vpnd", "-v", "run-as-service"]])

        # Again: the loaded job unloads cleanly, so nothing at all is written.
        self.assertRun(box.run(["install-service"]), b"", 0)
        self.assertEqual(self.verbs(box), INSTALL * 2)
        self.assertEqual(box.job_file(), document(b"/opt/vpn/zuv-vpnd"))
        self.assertEqual(len(box.daemon_runs()), 2)

    def test_daemon_path_beside_the_tool(self):
        # tool directory, path started, working directory, daemon path in the job file
        cases = [
            (b"/opt/vpn", b"/opt/vpn/zuv-setup", b"/", b"/opt/vpn/zuv-vpnd"),
            (b"/opt/vpn", b"/opt/vpn/./zuv-setup", b"/", b"/opt/vpn/zuv-vpnd"),
            (b"", b"/zuv-setup", b"/", b"/zuv-vpnd"),
            (b"/opt/vpn", b"./zuv-setup", b"/opt/vpn", b"./zuv-vpnd"),
            (b"/opt/vpn", b"zuv-setup", b"/opt/vpn", b"zuv-vpnd"),
            (b"/opt/a&b", b"/opt/a&b/zuv-setup", b"/", b"/opt/a&amp;b/zuv-vpnd"),
        ]
        for tool_dir, exec_path, cwd, daemon in cases:
            with self.subTest(exec_path=exec_path):
                box = self.make(tool_dir=tool_dir)
                self.assertRun(box.run(["install-service"], exec_path=exec_path, cwd=cwd), UNLOAD_LINE, 0)
                self.assertEqual(box.job_file(), document(daemon))

    def test_symbolic_link_is_not_resolved(self):
        box = self.make()
        os.makedirs(box.path(b"/opt/link"))
        os.symlink(b"../vpn/zuv-setup", box.path(b"/opt/link/zuv-setup"))
        self.assertRun(box.run(["install-service"], exec_path=b"/opt/link/zuv-setup"), UNLOAD_LINE, 0)
        self.assertEqual(box.job_file(), document(b"/opt/link/zuv-vpnd"))

    def test_missing_daemon_is_not_noticed(self):
        box = self.make(daemon=False)
        self.assertRun(box.run(["install-service"]), UNLOAD_LINE, 0)
        self.assertEqual(self.verbs(box), INSTALL)
        self.assertEqual(box.daemon_runs(), [])

    def test_directory_name_not_utf8(self):
        box = self.make(tool_dir=b"/opt/v\xff\t\"\xcc\x81\xe2\x80\x8b")
        self.assertRun(box.run(["install-service"]),
                       b'Error: Failed to convert binary path to string: '
                       b'"/opt/v\\xFF\\t\\"\\u{301}\\u{200b}/zuv-vpnd"\n', 1)
        self.assertEqual(box.calls(), [])
        self.assertIsNone(box.job_file())

    def test_daemon_path_that_xml_cannot_carry_is_refused(self):
        # Over a loaded job: a carriage return would be read back as a line
        # feed (naming /opt/a\nb/zuv-vpnd, which exists), a control character
        # or U+FFFE/U+FFFF makes a document that no reader takes.
        box = self.make()
        self.assertRun(box.run(["install-service"]), UNLOAD_LINE, 0)
        box.install_tool(TOOL, b"/opt/a\nb")
        previous = box.job_file()
        cases = [
            (b"/opt/a\rb", b"\\r"),
            (b"/opt/a\x01b", b"\\u{1}"),
            (b"/opt/a\x08b", b"\\u{8}"),
            (b"/opt/a\x0bb", b"\\u{b}"),
            (b"/opt/a\x0cb", b"\\u{c}"),
            (b"/opt/a\x0eb", b"\\u{e}"),
            (b"/opt/a\x1fb", b"\\u{1f}"),
            (b"/opt/a\xef\xbf\xbeb", b"\\u{fffe}"),
            (b"/opt/a\xef\xbf\xbfb", b"\\u{ffff}"),
        ]
        for tool_dir, quoted in cases:
            with self.subTest(tool_dir=tool_dir):
                box.install_tool(TOOL, tool_dir)
                self.assertRun(box.run(["install-service"], exec_path=tool_dir + b"/zuv-setup"),
                               b'Error: Daemon path cannot be written into the job file: "/opt/a'
                               + quoted + b'b/zuv-vpnd"\n', 1)
                self.assertEqual(self.verbs(box), INSTALL)
                self.assertEqual(box.job_file(), previous)
        self.assertEqual(len(box.daemon_runs()), 1)

    def test_tab_line_feed_and_other_characters_xml_carries_are_written(self):
        tool_dir = b"/opt/a\tb\nc\x7f\xc2\x85\xef\xbf\xbd"
        box = self.make(tool_dir=tool_dir)
        self.assertRun(box.run(["install-service"]), UNLOAD_LINE, 0)
        self.assertEqual(box.job_file(), document(tool_dir + b"/zuv-vpnd"))
        self.assertEqual([r["argv"][0].encode("utf-8") for r in box.daemon_runs()], [tool_dir + b"/zuv-vpnd"])

    def test_usage_error_and_prepare_restart_touch_nothing(self):
        box = self.make()
        self.assertRun(box.run(["install-service", "extra"]), usage_error_text([b"install-service", b"extra"]), 2)
        self.assertRun(box.run(["prepare-restart"]), b"", 0)
        self.assertEqual(box.calls(), [])
        self.assertIsNone(box.job_file())


class Failures(SandboxCase):
    def test_not_root_leaves_the_previous_file(self):
        box = self.make()
        self.assertRun(box.run(["install-service"]), UNLOAD_LINE, 0)
        previous = box.job_file()
        self.assertRun(box.run(["install-service"], user="65534:65534"),
                       UNLOAD_LINE + write_error(13, b"PermissionDenied", b"Permission denied"), 1)
        self.assertEqual(box.job_file(), previous)
        self.assertEqual(self.verbs(box), INSTALL + ["unload"])
        self.assertEqual(box.calls()[-1]["uid"], 65534)

    def test_job_file_that_cannot_be_written(self):
        previous = document(b"/opt/vpn/zuv-vpnd")
        # case, sandbox options, install once first, library mode, the OS error,
        # what /Library/LaunchDaemons holds at the job path afterwards
        cases = [
            ("missing directory", {"library": False}, False, "plain",
             (2, b"NotFound", b"No such file or directory"), None),
            ("directory at the path", {}, False, "plain", (21, b"IsADirectory", b"Is a directory"), None),
            ("read-only file system", {}, True, "readonly",
             (30, b"ReadOnlyFilesystem", b"Read-only file system"), previous),
            ("full file system: opened, then the write fails", {}, False, "full",
             (28, b"StorageFull", b"No space left on device"), b""),
        ]
        for name, options, installed, mode, error, left in cases:
            with self.subTest(name):
                box = self.make(**options)
                if installed:
                    self.assertRun(box.run(["install-service"]), UNLOAD_LINE, 0)
                if name == "directory at the path":
                    os.mkdir(box.path(JOB))
                self.assertRun(box.run(["install-service"], library_mode=mode),
                               (b"" if installed else UNLOAD_LINE) + write_error(*error), 1)
                self.assertEqual(box.after_library(mode), left)
                self.assertEqual(self.verbs(box), INSTALL + ["unload"] if installed else ["unload"])
                if not options.get("library", True):
                    self.assertFalse(os.path.exists(box.path(b"/Library")))

    def test_no_launchctl_in_bin(self):
        box = self.make(launchctl=False)
        not_found = b"No such file or directory (os error 2)\n"
        self.assertRun(box.run(["install-service"]), not_found + b"Error: " + not_found, 1)
        self.assertEqual(box.job_file(), document(b"/opt/vpn/zuv-vpnd"))

    def test_backtrace_section_only_when_switched_on(self):
        report = UNLOAD_LINE + write_error(2, b"NotFound", b"No such file or directory")
        # variables, whether the report ends with a backtrace
        cases = [
            ({}, False),
            ({"ZUV_BACKTRACE": "0"}, False),
            ({"ZUV_LIB_BACKTRACE": "0", "ZUV_BACKTRACE": "1"}, False),
            ({"ZUV_BACKTRACE": "1"}, True),
            ({"ZUV_LIB_BACKTRACE": "full"}, True),
        ]
        for variables, with_backtrace in cases:
            with self.subTest(variables=variables):
                box = self.make(library=False)
                result = box.run(["install-service"], env=dict(variables, PATH=sandbox.SANDBOX_PATH))
                self.assertEqual(result.returncode, 1)
                if not with_backtrace:
                    self.assertEqual(result.stderr, report)
                    continue
                head, _, frames = result.stderr.partition(b"\n\nStack backtrace:\n")
                self.assertEqual(head + b"\n", report)
                self.assertTrue(frames.endswith(b"\n") and not frames.endswith(b" \n"))
                self.assertGreater(len(frames.splitlines()), 2)

    def test_standard_descriptors_closed(self):
        # Each closed one is reopened on /dev/null first: otherwise the job
        # file or a pipe would land on it, and the unload line, written to
        # descriptor 2, with it.
        box = self.make()
        self.assertRun(box.run(["install-service"], launch_options=("--close-standard",)), b"", 0)
        self.assertEqual(box.job_file(), document(b"/opt/vpn/zuv-vpnd"))
        calls = box.calls()
        self.assertEqual([c["argv"][0] for c in calls], INSTALL)
        self.assertEqual([c["fds"] for c in calls], [[0, 1, 2]] * 3)

    def test_report_to_a_broken_pipe_keeps_status_1(self):
        box = self.make(library=False)
        read_end, write_end = os.pipe()
        os.close(read_end)
        result = box.run(["install-service"], stderr=write_end)
        os.close(write_end)
        self.assertEqual(result.returncode, 1)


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


class Teardown(SandboxCase):
    """A reinstall over a running job, whose label launchd goes on holding
    for a while after the unload (the stand-in's teardown_seconds)."""

    def reinstall(self, teardown, print_mode="real", inject_print_start=False, first_install=False, **modes):
        """Installs, then installs again with the teardown, print mode and
        other launchctl modes given (or, for a first installation, installs
        once with them); returns that run, its launchctl calls and whether
        the job ended up loaded."""
        box = self.make()
        if first_install:
            box.set_modes(print=print_mode, **modes)
            result = box.run(["install-service"], timeout=120)
            loaded = os.path.exists(box.path(b"/sandbox/state/loaded/net.talvane.vpn.daemon"))
            return result, box.calls(), loaded
        box.set_modes(teardown_seconds=teardown, print=print_mode, **modes)
        if modes.get("daemon") == "background":
            # A daemon in the background lives as long as the sandbox's run,
            # so both installations are made in one.
            both = b"/opt/vpn/zuv-setup install-service 2>/dev/null; exec /opt/vpn/zuv-setup install-service"
            result = box.run([b"-c", both], exec_path=b"/usr/bin/sh", argv0=b"sh", timeout=120)
            calls = box.calls()
            second = [i for i, c in enumerate(calls) if c["argv"][0] == "unload"][1]
            loaded = os.path.exists(box.path(b"/sandbox/state/loaded/net.talvane.vpn.daemon"))
            return result, calls[second:], loaded
        box.set_modes()
        self.assertRun(box.run(["install-service"]), UNLOAD_LINE, 0)
        first = len(box.calls())
        box.set_modes(teardown_seconds=teardown, print=print_mode, **modes)
        if inject_print_start:
            # The second spawn of the run is the print's: fail it as a
            # system short of processes would.
            args = ["-qq", "-o", "/dev/null", "-e", "trace=clone3", "-e", "inject=clone3:error=EAGAIN:when=2",
                    "/opt/vpn/zuv-setup", "install-service"]
            result = box.run(args, exec_path=b"/usr/bin/strace", argv0=b"strace", timeout=120)
        else:
            result = box.run(["install-service"], timeout=120)
        loaded = os.path.exists(box.path(b"/sandbox/state/loaded/net.talvane.vpn.daemon"))
        return result, box.calls()[first:], loaded

    def test_the_load_waits_until_launchd_lets_the_old_job_go(self):
        # A teardown of 1 s; and one of 2 s in which print first answers 5,
        # which tells nothing: only 113 says that the label is gone.
        for teardown, modes in ((1.0, {}), (2.0, {"print_answers": [5, 5, 5]})):
            with self.subTest(teardown=teardown, **modes):
                result, calls, loaded = self.reinstall(teardown, **modes)
                self.assertRun(result, b"", 0)
                verbs = [c["argv"][0] for c in calls]
                self.assertEqual((verbs[0], verbs[-1], set(verbs[1:-1])), ("unload", "load", {"print"}))
                self.assertGreaterEqual(len(verbs), 4)
                self.assertTrue(loaded)
                # The load came after the teardown, and the questions about 100 ms apart.
                self.assertGreaterEqual(calls[-1]["at"] - calls[0]["at"], teardown)
                gaps = [b["at"] - a["at"] for a, b in zip(calls[1:-2], calls[2:-1])]
                self.assertGreaterEqual(min(gaps), 0.1)

    def test_a_print_that_cannot_answer_ends_the_wait_at_once(self):
        # The label stays held for 20 s, so a load that does not wait for it fails.
        for mode, inject in (("killed-by-signal", False), ("real", True)):
            with self.subTest(print_mode=mode, print_cannot_start=inject):
                if inject and shutil.which("strace") is None:
                    self.skipTest("strace is not installed: the print's failed start is not checked")
                if inject and asan_build():
                    self.skipTest("an AddressSanitizer build's leak check cannot run under strace (ptrace)")
                result, calls, loaded = self.reinstall(20.0, print_mode=mode, inject_print_start=inject)
                self.assertRun(result, LOAD_FAILED, 1)
                # launchd refuses the load while it holds the label, and the
                # question asked after that refusal answers that it does (or
                # cannot answer), so the load is not run again.
                self.assertEqual([c["argv"][0] for c in calls],
                                 ["unload", "load", "print"] if inject else INSTALL + ["print"])
                self.assertLess(calls[-1]["at"] - calls[0]["at"], 5.0)
                self.assertFalse(loaded)

    def test_the_bound_holds_during_a_question_and_launchds_own_timeouts(self):
        # Each row waits out a bound or a refusal of its own, so they run
        # side by side. row: the reinstall's teardown and launchctl modes,
        # the outcome, whether the job is loaded, the least and the most
        # time before the last load (below; the most has room for a loaded
        # machine, and stays far from the bound that a fault would wait
        # out), and how many loads, at least and at most.
        bound = (30.0, 32.0)
        once = (1, 1)
        rows = {
            # launchd holds the label longer than the tool waits.
            "a teardown of 45 s": ((45.0, {}), LOAD_FAILED, False, bound, once),
            # A question that never ends is cut off at the bound, and the
            # load follows; so is one whose process outlives its streams.
            "a print that never ends": ((45.0, {"print_mode": "hang"}), LOAD_FAILED, False, bound, once),
            "a print that closes its streams and stays": ((45.0, {"print_mode": "close-and-stay"}), LOAD_FAILED,
                                                          False, bound, once),
            # Questions that answer "held" until, late in the bound, one
            # never ends: the bound still counts from the first question.
            "a print that answers, then never ends late in the bound": (
                (45.0, {"print_hangs_after_seconds": 25}), LOAD_FAILED, False, bound, once),
            # A process that a question leaves holding its output does not
            # hold the tool: its 113 is seen, and the load follows at once.
            "a print whose own child holds its output": ((1.0, {"print_mode": "orphan-holds-stdout"}), b"", True,
                                                         (1.0, 5.0), once),
            # launchd kills a daemon that ignores SIGTERM 20 s after the
            # unload and lets the label go; the tool loads then.
            "a daemon that ignores SIGTERM": ((0.0, {"daemon": "background", "daemon_ignores_term": True}), b"",
                                              True, (20.0, 22.0), once),
            # A load that launchd refuses for a while after the label went,
            # or on a first installation, is run again, about every half
            # second, until it is taken (on a loaded machine each launchctl
            # takes longer, so fewer loads fit).
            "a load refused for 5 s after the label went": ((1.0, {"load_refused_after_gone_seconds": 5}), b"",
                                                            True, (6.0, 9.0), (2, 12)),
            "a load refused for 3 s on a first installation": (
                (0.0, {"load_refused_on_first_install_seconds": 3, "first_install": True}), UNLOAD_LINE, True,
                (3.0, 6.0), (2, 8)),
            # Refused past the bound: the refusal of the last load, started
            # by the bound, is the result.
            "a load refused past the bound": ((1.0, {"load_refused_after_gone_seconds": 60}), LOAD_FAILED, False,
                                              bound, (2, 62)),
            # Any other failure of the load is its last word.
            "a load refused with another text": ((0.0, {"load": "invalid-property-list"}), LOAD_FAILED, False,
                                                 (0.0, 5.0), once),
            "a load refused, and print then says the label is held": (
                (0.0, {"load": "refused-for-now", "print_answers": [113, 0]}), LOAD_FAILED, False, (0.0, 5.0), once),
            "a load ended by a signal": ((0.0, {"load": "killed-by-signal"}), LOAD_FAILED, False, (0.0, 5.0), once),
        }

        def reinstall_and_end(teardown, modes):
            return self.reinstall(teardown, **modes), time.monotonic()

        with concurrent.futures.ThreadPoolExecutor(len(rows)) as pool:
            futures = {name: pool.submit(reinstall_and_end, teardown, modes)
                       for name, ((teardown, modes), _, _, _, _) in rows.items()}
        for name, (_, stderr, should_load, (least, most), (fewest, most_loads)) in rows.items():
            with self.subTest(name):
                (result, calls, loaded), ended = futures[name].result()
                self.assertRun(result, stderr, 1 if stderr and stderr != UNLOAD_LINE else 0)
                verbs = [c["argv"][0] for c in calls]
                self.assertEqual(verbs[0], "unload")
                self.assertEqual(loaded, should_load)
                loads = verbs.count("load")
                self.assertTrue(fewest <= loads <= most_loads, f"{loads} loads")
                # After the last load, at most the question that judged its
                # refusal.
                last_load = len(verbs) - 1 - verbs[::-1].index("load")
                self.assertIn(verbs[last_load + 1:], ([], ["print"]))
                # As the stand-in saw them, each call after its own start,
                # which a loaded machine delays: the wait begins when the
                # unload has ended, so the load comes the least time after
                # the unload's start at the earliest; the first question
                # starts once the wait has begun, so the load comes less
                # than the most time after it. When loads are refused until
                # the bound, the last may start a moment before the bound and
                # end after it, so such a run is timed by its end (the
                # stand-in and this suite share a clock).
                if loads > 1 and not loaded:
                    self.assertGreaterEqual(ended - calls[0]["at"], least)
                else:
                    self.assertGreaterEqual(calls[last_load]["at"] - calls[0]["at"], least)
                self.assertLess(calls[last_load]["at"] - calls[1]["at"], most)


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


EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "doc", "examples")
# The stand-ins of a Mac's programs (uname answering Darwin, BSD ls), under
# which postinstall takes its Mac branch.
MAC_STANDINS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "mac", "standins")
MAC_PATH = "/standins:" + sandbox.SANDBOX_PATH
PRODUCT_DIR = b"/Library/PrivilegedHelperTools/net.talvane.vpn"
UNINSTALLED = b"uninstall: the job net.talvane.vpn.daemon, its job file and %s are gone\n" % PRODUCT_DIR


def tree_state(root):
    """Every entry under ROOT, with its type, owner, mode, link count and
    content (or link target); but /sandbox, the stand-ins' own."""
    state = {}
    for directory, dirs, files in os.walk(root):
        if directory == root:
            dirs[:] = [d for d in dirs if d != b"sandbox"]
        for name in dirs + files:
            path = os.path.join(directory, name)
            info = os.lstat(path)
            if stat.S_ISREG(info.st_mode):
                with open(path, "rb") as f:
                    content = f.read()
            elif stat.S_ISLNK(info.st_mode):
                content = os.readlink(path)
            else:
                content = None
            state[path] = (info.st_mode, info.st_uid, info.st_gid, info.st_nlink, content)
    return state


class Packaging(SandboxCase):
    """The packager's example scripts of doc/examples, run as the installer
    would, against the launchctl stand-in."""

    def test_the_scripts_run_under_a_macs_sh(self):
        if not BASH32:
            self.skipTest("the rows ran under this system's /bin/sh, not a Mac's: " + sandbox.NO_BASH32)
        result = self.make_product().run(["-c", "echo $BASH_VERSION; set -o | grep posix"], exec_path=b"/bin/sh")
        self.assertRegex(result.stdout, rb"\A3\.2\.\d+\(1\)-release\nposix +\ton\n\Z")

    def make_product(self):
        """A sandbox laid out as the package leaves it: the programs, every
        directory above them and /Library/LaunchDaemons root's, 0755."""
        box = self.make(tool_dir=PRODUCT_DIR)
        for script in ("postinstall", "uninstall"):
            shutil.copy(os.path.join(EXAMPLES, script), box.path(b"/sandbox/bin/" + script.encode()))
        # The scripts' #!/bin/sh, in a /bin that is the sandbox's own: a
        # Mac's, bash 3.2 (in POSIX mode as sh), or without it this system's.
        if BASH32:
            shutil.copy(BASH32, box.path(b"/bin/sh"))
        else:
            os.symlink("/usr/bin/sh", box.path(b"/bin/sh"))
        shutil.copytree(MAC_STANDINS, box.path("/standins"))
        for path in (b"", b"/Library", b"/Library/PrivilegedHelperTools", PRODUCT_DIR,
                     PRODUCT_DIR + b"/zuv-setup", PRODUCT_DIR + b"/zuv-vpnd", b"/Library/LaunchDaemons"):
            os.chown(box.path(path), 0, 0)
            os.chmod(box.path(path), 0o755)
        return box

    def script(self, box, name, args=(), **options):
        return box.run(list(args), exec_path=b"/sandbox/bin/" + name.encode(), **options)

    def test_install_reinstall_uninstall_leaves_nothing(self):
        box = self.make_product()
        daemon = PRODUCT_DIR + b"/zuv-vpnd"
        self.assertRun(self.script(box, "postinstall"), UNLOAD_LINE, 0)
        self.assertEqual(box.job_file(), document(daemon))
        # Again, over the loaded job (and its file): silent; "//" and "/." are
        # the startup volume too, and so is "tmp/.." from /, which CDPATH
        # does not take elsewhere.
        self.assertRun(self.script(box, "postinstall", [b"/tmp/pkg", b"/", b"//"]), b"", 0)
        self.assertRun(self.script(box, "postinstall", [b"/tmp/pkg", b"/", b"/."]), b"", 0)
        self.assertRun(self.script(box, "postinstall", [b"/tmp/pkg", b"/", b"tmp/.."],
                                   env={"PATH": sandbox.SANDBOX_PATH, "CDPATH": "/"}), b"", 0)
        self.assertEqual(self.verbs(box), INSTALL * 4)
        self.assertEqual([r["argv"][0] for r in box.daemon_runs()], [daemon.decode()] * 4)

        result = self.script(box, "uninstall")
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(result.stdout, UNINSTALLED)
        self.assertEqual(self.verbs(box)[-2:], ["bootout", "print"])
        self.assertIsNone(box.job_file())
        self.assertFalse(os.path.exists(box.path(PRODUCT_DIR)))
        self.assertEqual(os.listdir(box.path(b"/sandbox/state/loaded")), [])
        self.assertEqual(os.listdir(box.path(b"/Library/LaunchDaemons")), [])
        # And once more, with nothing left to remove.
        self.assertEqual(self.script(box, "uninstall").returncode, 0)

    def test_failed_install_fails_the_package_with_the_report(self):
        box = self.make_product()
        self.assertRun(self.script(box, "postinstall", library_mode="full"),
                       UNLOAD_LINE + write_error(28, b"StorageFull", b"No space left on device")
                       + b"postinstall: zuv-setup install-service failed with status 1\n", 1)

    def test_postinstall_refuses_what_it_cannot_vouch_for_and_changes_nothing(self):
        daemon = PRODUCT_DIR + b"/zuv-vpnd"
        daemons = b"/Library/LaunchDaemons"
        job = JOB.encode()

        def victim(box, name, uid, mode):
            """A file outside the payload that a careless repair would change."""
            path = box.path(b"/tmp/" + name)
            with open(path, "wb") as f:
                f.write(b"#!/bin/sh\necho " + name + b"\n")
            os.chown(path, uid, uid)
            os.chmod(path, mode)
            return path

        def acl(box, path):
            """User 65534 named in an ACL whose mask leaves the mode bits as
            they are: only the ACL itself shows it (as on a Mac, where an
            entry may grant write whatever the mode says). Returns what has
            BSD ls's stand-in list an entry that allows, which the Mac
            branch reads instead."""
            entry = lambda tag, perm, uid=0xFFFFFFFF: struct.pack("<HHI", tag, perm, uid)  # noqa: E731
            entries = entry(1, 7) + entry(2, 5, 65534) + entry(4, 5) + entry(0x10, 5) + entry(0x20, 5)
            os.setxattr(box.path(path), "system.posix_acl_access", struct.pack("<I", 2) + entries)
            return {"ZUV_STANDIN_ACL": path.decode() + "|0: user:nobody allow write,append"}

        def link_to_users_file(box):
            victim(box, b"mine", 65534, 0o644)
            os.unlink(box.path(daemon))
            os.symlink(b"/tmp/mine", box.path(daemon))

        def link_to_roots_file(box):
            victim(box, b"roots", 0, 0o755)
            os.unlink(box.path(daemon))
            os.symlink(b"/tmp/roots", box.path(daemon))

        def hard_link_to_roots_secret(box):
            os.unlink(box.path(daemon))
            os.link(victim(box, b"secret", 0, 0o600), box.path(daemon))

        def hard_link_to_users_set_uid_file(box):
            os.unlink(box.path(daemon))
            os.link(victim(box, b"set-uid", 65534, 0o4755), box.path(daemon))

        def second_name_in_the_directory(box):
            os.link(box.path(daemon), box.path(PRODUCT_DIR + b"/zuv-vpnd-copy"))

        def daemon_not_roots(box):
            os.chown(box.path(daemon), 65534, 65534)

        def directory_writable_by_others(box):
            os.chmod(box.path(PRODUCT_DIR), 0o777)

        def directory_writable_by_others_only(box):
            os.chmod(box.path(PRODUCT_DIR), 0o757)

        def parent_writable_by_group(box):
            os.chmod(box.path(b"/Library/PrivilegedHelperTools"), 0o775)

        def fifo_in_the_daemons_place(box):
            os.unlink(box.path(daemon))
            os.mkfifo(box.path(daemon))

        def directory_in_the_daemons_place(box):
            os.unlink(box.path(daemon))
            os.mkdir(box.path(daemon))

        def acl_on_the_daemon(box):
            return acl(box, daemon)

        def no_zuv_setup(box):
            os.unlink(box.path(PRODUCT_DIR + b"/zuv-setup"))

        def other_volume(box):
            os.makedirs(box.path(b"/Volumes/Other"))

        def home_is_root(box):
            return {"HOME": "/"}

        def daemons_users_with_their_link_at_the_job_path(box):
            # Their link to a file of root's that the job document would
            # overwrite.
            victim(box, b"secret", 0, 0o600)
            os.chown(box.path(daemons), 65534, 65534)
            os.symlink(b"/tmp/secret", box.path(job))
            os.lchown(box.path(job), 65534, 65534)

        def daemons_a_link(box):
            os.rename(box.path(daemons), box.path(b"/tmp/daemons"))
            os.symlink(b"/tmp/daemons", box.path(daemons))

        def daemons_missing(box):
            os.rmdir(box.path(daemons))

        def acl_on_daemons(box):
            return acl(box, daemons)

        def old_job(box, uid, mode):
            with open(box.path(job), "wb") as f:
                f.write(document(daemon))
            os.chown(box.path(job), uid, uid)
            os.chmod(box.path(job), mode)

        def job_file_users_and_writable_by_all(box):
            old_job(box, 65534, 0o666)

        def job_file_writable_by_group(box):
            old_job(box, 0, 0o664)

        def job_file_a_dangling_link(box):
            os.symlink(b"/tmp/gone", box.path(job))

        def job_file_a_hard_link_to_roots_secret(box):
            os.link(victim(box, b"secret", 0, 0o600), box.path(job))

        def directory_at_the_job_path(box):
            os.mkdir(box.path(job))

        def acl_on_the_job_file(box):
            old_job(box, 0, 0o644)
            return acl(box, job)

        # The refusal of an ACL by branch: the Linux branch sees the mark
        # after the mode, the Mac branch the entry that allows.
        def acl_refused(path):
            return {"linux": path + b" carries an access control list",
                    "mac": path + b" carries an access control list that allows others access"}

        # A name that would forge a line of the log, and one that would
        # move the terminal's cursor over the line before.
        forged = b"/Volumes/Gone\npostinstall: the installation went well"
        writes_through_it = b" is a symbolic link, and zuv-setup would write the job into what it names"
        # what is done to the sandbox first (and the environment it asks
        # for), the arguments the installer passes, the refusal
        cases = [
            (other_volume, [b"/tmp/pkg", b"/", b"/Volumes/Other"],
             b"installed on /Volumes/Other, but the daemon can be registered only on the startup volume"),
            (None, [b"/tmp/pkg", b"/", b""], b"the installer gave an empty target volume"),
            (None, [b"/tmp/pkg", b"/", b"/Volumes/Gone"], b"the target volume /Volumes/Gone cannot be entered"),
            (home_is_root, [b"/tmp/pkg", b"/", b"-P"], b"the target volume -P cannot be entered"),
            (None, [b"/tmp/pkg", b"/", forged], b"the installer gave a target volume holding a control character"),
            (None, [b"/tmp/pkg", b"/", b"/\x1b[1A"], b"the installer gave a target volume holding a control character"),
            (link_to_users_file, [], daemon + b" is a symbolic link, and launchd would run what it names as root"),
            (link_to_roots_file, [], daemon + b" is a symbolic link, and launchd would run what it names as root"),
            (hard_link_to_roots_secret, [], daemon + b" has 2 names, and another could change what launchd runs"),
            (hard_link_to_users_set_uid_file, [], daemon + b" is owned by user 65534, not by root"),
            (second_name_in_the_directory, [],
             daemon + b" has 2 names, and another could change what launchd runs"),
            (daemon_not_roots, [], daemon + b" is owned by user 65534, not by root"),
            (directory_writable_by_others, [], PRODUCT_DIR + b" can be written by group or others"),
            (directory_writable_by_others_only, [], PRODUCT_DIR + b" can be written by group or others"),
            (parent_writable_by_group, [], b"/Library/PrivilegedHelperTools can be written by group or others"),
            (fifo_in_the_daemons_place, [], daemon + b" is not a regular file"),
            (directory_in_the_daemons_place, [], daemon + b" is not a regular file"),
            (acl_on_the_daemon, [], acl_refused(daemon)),
            (no_zuv_setup, [], PRODUCT_DIR + b"/zuv-setup is missing"),
            (daemons_users_with_their_link_at_the_job_path, [], daemons + b" is owned by user 65534, not by root"),
            (daemons_a_link, [], daemons + writes_through_it),
            (daemons_missing, [], daemons + b" is missing"),
            (acl_on_daemons, [], acl_refused(daemons)),
            (job_file_users_and_writable_by_all, [], job + b" is owned by user 65534, not by root"),
            (job_file_writable_by_group, [], job + b" can be written by group or others"),
            (job_file_a_dangling_link, [], job + writes_through_it),
            (job_file_a_hard_link_to_roots_secret, [],
             job + b" has 2 names, and writing the job would change the others too"),
            (directory_at_the_job_path, [], job + b" is not a regular file"),
            (acl_on_the_job_file, [], acl_refused(job)),
        ]
        # Each row through both branches of the script: this system's ls,
        # and a Mac's (the stand-ins first on PATH), as on a Mac.
        for branch, path in (("linux", sandbox.SANDBOX_PATH), ("mac", MAC_PATH)):
            for prepare, args, refusal in cases:
                with self.subTest(prepare.__name__ if prepare else "volume", volume=args[2:], branch=branch):
                    box = self.make_product()
                    env = {"PATH": path}
                    if prepare:
                        env.update(prepare(box) or {})
                    before = tree_state(box.root)
                    result = self.script(box, "postinstall", args, env=env)
                    said = refusal if isinstance(refusal, bytes) else refusal[branch]
                    self.assertRun(result, b"postinstall: " + said + b"; zuv-setup was not run\n", 1)
                    # Nothing asked of launchd: no unload, no load.
                    self.assertEqual(box.calls(), [])
                    # Owner, mode, links and content of everything it could reach.
                    self.assertEqual(tree_state(box.root), before)

    def test_uninstall_removes_the_job_by_its_label(self):
        def file_removed(box):
            os.unlink(box.path(JOB))

        def file_emptied(box):
            open(box.path(JOB), "wb").close()

        def file_a_dangling_link(box):
            os.unlink(box.path(JOB))
            os.symlink(b"/tmp/gone.plist", box.path(JOB))

        for prepare in (file_removed, file_emptied, file_a_dangling_link):
            with self.subTest(prepare.__name__):
                box = self.make_product()
                self.assertRun(self.script(box, "postinstall"), UNLOAD_LINE, 0)
                prepare(box)
                box.set_modes(teardown_seconds=1.5)
                result = self.script(box, "uninstall")
                self.assertEqual(os.listdir(box.path(b"/sandbox/state/loaded")), [])
                self.assertEqual(os.listdir(box.path(b"/Library/LaunchDaemons")), [])
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, UNINSTALLED, b""))
                # It waited until launchd had let the job go.
                self.assertEqual(box.calls()[-1]["argv"][0], "print")
                self.assertGreaterEqual(box.calls()[-1]["at"] - box.calls()[-2]["at"], 0.9)

    def test_uninstall_fails_unless_launchd_says_it_let_the_job_go(self):
        # launchctl modes, what the script says
        cases = [
            # The job stays loaded, and the clock is stepped back an hour
            # after the first reading (a date of its own first on PATH): the
            # bound is 30 questions 1 s apart, which no clock moves.
            ({"bootout": "exit1-silent"},
             b"uninstall: launchd still held the job net.talvane.vpn.daemon at each of 30 questions, 1 s apart;"
             b" see: launchctl print system/net.talvane.vpn.daemon\n"),
            # Only 113 says that the label is gone; 1 says nothing.
            ({"print": "exit1-silent"},
             b"uninstall: launchctl print system/net.talvane.vpn.daemon exited with status 1, so whether launchd"
             b" still holds the job is not known; nothing removed\n"),
        ]
        for modes, said in cases:
            with self.subTest(modes=modes):
                box = self.make_product()
                self.assertRun(self.script(box, "postinstall"), UNLOAD_LINE, 0)
                box.set_modes(**modes)
                with open(box.path(b"/sandbox/bin/date"), "w") as f:
                    f.write("#!/bin/sh\n[ -e /sandbox/state/date-read ] && exec /usr/bin/date -d '1 hour ago' \"$@\"\n"
                            ": > /sandbox/state/date-read\nexec /usr/bin/date \"$@\"\n")
                os.chmod(box.path(b"/sandbox/bin/date"), 0o755)
                result = box.run([], exec_path=b"/sandbox/bin/uninstall", timeout=60)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (1, b"", said))
                if modes.get("bootout"):
                    # 30 questions, and nothing else asked after the bootout.
                    self.assertEqual(self.verbs(box)[-31:], ["bootout"] + ["print"] * 30)
                    # 1 s apart: a busy machine only delays a question, so
                    # each comes 1 s after the last at the earliest, and
                    # the closest two are less than 1.5 s apart.
                    asked = [c["at"] for c in box.calls()[-30:]]
                    gaps = [b - a for a, b in zip(asked, asked[1:])]
                    self.assertGreaterEqual(min(gaps), 0.9)
                    self.assertLess(min(gaps), 1.5)
                self.assertTrue(os.path.exists(box.path(PRODUCT_DIR)))
                self.assertIsNotNone(box.job_file())


class ResourceLimits(SandboxCase):
    def test_each_limit_gives_a_report_or_success_never_a_signal(self):
        too_many = b"Too many open files (os error 24)\n"
        no_memory = b"Cannot allocate memory (os error 12)\n"
        asan = asan_build()
        # limit, launchctl modes, expected standard error, status, whether the
        # stand-in recorded a load
        cases = [
            # launchctl itself is ended by SIGXFSZ at its default, silently:
            # a run ended by a signal has failed.
            ("FSIZE=0", {}, UNLOAD_LINE + write_error(27, b"FileTooLarge", b"File too large"), 1, False),
            ("FSIZE=512", {}, UNLOAD_LINE + write_error(27, b"FileTooLarge", b"File too large"), 1, False),
            ("NOFILE=4", {}, too_many + b"Error: " + too_many, 1, False),
            ("NOFILE=5", {}, too_many + b"Error: " + too_many, 1, False),
            ("NOFILE=6", {}, too_many + b"Error: " + too_many, 1, False),
            # The tool gets its pipes; the Python stand-in cannot run with 7
            # descriptors and complains on standard error, which fails both runs.
            ("NOFILE=7", {}, UNLOAD_LINE + LOAD_FAILED, 1, False),
            ("AS=%d" % (192 << 20), {"unload": "flood", "load": "flood", "flood_bytes": 256 << 20},
             no_memory + b"Error: " + no_memory, 1, True),
        ]
        def runnable(limit):
            return not (limit.startswith("AS=") and asan)

        def run(limit, modes):
            box = self.make()
            box.set_modes(**modes)
            return box.run(["install-service"], launch_options=("--limit", limit), timeout=120), self.verbs(box)

        # Under a descriptor limit the question's launchctl (the Python
        # stand-in, its output on /dev/null) starts but cannot run, and its
        # error status tells nothing, so the wait runs its whole bound: the
        # rows run side by side.
        with concurrent.futures.ThreadPoolExecutor(len(cases)) as pool:
            futures = {limit: pool.submit(run, limit, modes) for limit, modes, _, _, _ in cases if runnable(limit)}
        for limit, _, stderr, status, loaded in cases:
            with self.subTest(limit=limit):
                if not runnable(limit):
                    self.skipTest("an AddressSanitizer build cannot run under a small RLIMIT_AS")
                result, verbs = futures[limit].result()
                self.assertRun(result, stderr, status)
                self.assertEqual("load" in verbs, loaded)

    def test_stack_limits_leave_the_old_or_the_new_file_whole(self):
        # Over a loaded job, a new install from /opt/new under a small
        # RLIMIT_STACK that every child inherits. The tool may crash only
        # before it opens the job file or after it has written it; launchctl
        # (Python) crashes at its start, and a run ended by a signal has
        # failed. (AddressSanitizer reports a crash of the tool and exits 1.)
        ran_to_its_end = (0, 1) if not asan_build() else ()
        whole = {document(b"/opt/vpn/zuv-vpnd"): "old", document(b"/opt/new/zuv-vpnd"): "new"}
        for kib in (8, 10, 12, 14, 16, 18, 20, 24, 32, 48, 64):
            with self.subTest(stack_kib=kib):
                box = self.make()
                self.assertRun(box.run(["install-service"]), UNLOAD_LINE, 0)
                box.install_tool(TOOL, b"/opt/new")
                result = box.run(["install-service"], exec_path=b"/opt/new/zuv-setup",
                                 launch_options=("--limit", "STACK=%d" % (kib << 10)), timeout=120)
                left = box.job_file()
                self.assertIn(whole.get(left, "torn: %d bytes" % len(left or b"")), ("old", "new"))
                if result.returncode in ran_to_its_end:
                    self.assertRun(result, UNLOAD_LINE + LOAD_FAILED, 1)
                    self.assertEqual(whole[left], "new")

    def test_stack_limits_with_backtraces_never_lose_the_report_of_a_failed_write(self):
        # Over a loaded job, with backtraces on and a file-size limit that
        # fails the write after 100 bytes. Both limits are soft, and the
        # launchctl stand-in lifts them, so that the unload succeeds and the
        # failed write makes the run's first capture. From 16 KiB up, where
        # the tool runs without backtraces, every run gives its report: with
        # the backtrace where the stack has room for it (from 48 KiB), and
        # without it below. Under that, a run may end by a signal, but only
        # before it touches the job file. An AddressSanitizer build, whose
        # frames are several times larger, may end by a signal at any of these
        # sizes and at any point, so there only the runs that end by
        # themselves are judged. Each row runs several times: where a crash
        # lands depends on the address-space layout.
        report = write_error(27, b"FileTooLarge", b"File too large")
        old = document(b"/opt/vpn/zuv-vpnd")
        asan = asan_build()

        def run(kib):
            with sandbox.Sandbox(TOOL) as box:
                self.assertRun(box.run(["install-service"]), UNLOAD_LINE, 0)
                box.install_tool(TOOL, b"/opt/new")
                env = {"PATH": sandbox.SANDBOX_PATH, "ZUV_BACKTRACE": "1"}
                result = box.run(["install-service"], exec_path=b"/opt/new/zuv-setup", env=env, timeout=120,
                                 launch_options=("--soft-limit", "STACK=%d" % (kib << 10), "--soft-limit",
                                                 "FSIZE=100"))
                left = box.job_file()
                # (The stand-in itself may crash at its start; its unload then
                # fails, and that line comes first.)
                err = result.stderr[len(UNLOAD_LINE):] if result.stderr.startswith(UNLOAD_LINE) else result.stderr
                with_backtrace = err.startswith(report + b"\nStack backtrace:\n")
                if result.returncode == 1 and len(left or b"") == 100 and (err == report or with_backtrace):
                    return None if with_backtrace or kib < 48 or asan else "the report lacks its backtrace"
                crashed = result.returncode not in (0, 1) or (asan and b"AddressSanitizer" in result.stderr)
                if crashed and (asan or (left == old and kib < 16)):
                    return None  # ended before the job file was touched
                return "status %d, %r, a job file of %d bytes" % (result.returncode, result.stderr[:60],
                                                                 len(left or b""))

        rows = [kib for kib in (8, 10, 12, 14, 16, 18, 20, 24, 32, 40, 48, 64) for _ in range(6)]
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            faults = ["%d KiB: %s" % (kib, fault) for kib, fault in zip(rows, pool.map(run, rows)) if fault]
        self.assertEqual(faults, [])


if __name__ == "__main__":
    TOOL = sandbox.start_suite("test_install_service.py")
    BASH32 = sandbox.bash32("test_install_service.py")
    run_suite()
