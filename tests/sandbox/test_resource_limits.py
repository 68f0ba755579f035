#!/usr/bin/env python3
"""install-service under resource limits that a careless parent may leave
(file size, descriptors, address space, stack), end to end in the sandbox
of tests/sandbox: a report or success, never a signal, and the job file
left whole, the old one or the new.

Usage: test_resource_limits.py PATH-TO-ZUV-SETUP [TEST...]
Exits 77 (skipped) when sandboxes cannot be made here because this is not
Linux or not root.
"""
import concurrent.futures
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import sandbox  # noqa: E402
import service_case  # noqa: E402
from expected import job_document as document, run_suite  # noqa: E402
from service_case import LOAD_FAILED, UNLOAD_LINE, SandboxCase, asan_build, write_error  # noqa: E402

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
                box.install_tool(service_case.TOOL, b"/opt/new")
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
            with sandbox.Sandbox(service_case.TOOL) as box:
                self.assertRun(box.run(["install-service"]), UNLOAD_LINE, 0)
                box.install_tool(service_case.TOOL, b"/opt/new")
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
    service_case.start("test_resource_limits.py")
    run_suite()
