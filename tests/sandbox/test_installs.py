#!/usr/bin/env python3
"""install-service end to end where it installs: the real zuv-setup in a
sandbox whose /Library/LaunchDaemons is its own, with the launchctl
stand-in at /bin/launchctl. The job file it writes, the daemon's path
beside the tool as started, the launchctl calls; the daemon paths that
cannot be written into the job file, and the usage error.

Usage: test_installs.py PATH-TO-ZUV-SETUP [TEST...]
Exits 77 (skipped) when sandboxes cannot be made here because this is not
Linux or not root.
"""
import os
import stat
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import service_case  # noqa: E402
from expected import job_document as document, run_suite, usage_error_text  # noqa: E402
from service_case import INSTALL, JOB, PRINT_ARGV, UNLOAD_LINE, SandboxCase  # noqa: E402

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
        box.install_tool(service_case.TOOL, b"/opt/a\nb")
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
                box.install_tool(service_case.TOOL, tool_dir)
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


if __name__ == "__main__":
    service_case.start("test_installs.py")
    run_suite()
