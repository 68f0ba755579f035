#!/usr/bin/env python3
"""install-service end to end where it fails: a job file that cannot be
written (not root, no directory, a read-only or full file system), no
launchctl, the report's backtrace, closed standard descriptors, a report
written to a broken pipe. In the sandbox of tests/sandbox.

Usage: test_failed_installs.py PATH-TO-ZUV-SETUP [TEST...]
Exits 77 (skipped) when sandboxes cannot be made here because this is not
Linux or not root.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import sandbox  # noqa: E402
import service_case  # noqa: E402
from expected import job_document as document, run_suite  # noqa: E402
from service_case import INSTALL, JOB, UNLOAD_LINE, SandboxCase, write_error  # noqa: E402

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


if __name__ == "__main__":
    service_case.start("test_failed_installs.py")
    run_suite()
