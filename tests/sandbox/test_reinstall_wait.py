#!/usr/bin/env python3
"""A reinstall over a running job, end to end in the sandbox of
tests/sandbox: the wait until launchd lets the old job's label go, its
bound, a question that cannot answer or never ends, and the load run
again while launchd refuses it for a while. Each timed row allows room
for a busy machine in multiples of what a launchctl stand-in's start was
measured to cost in the same row (service_case.room); its lower bounds are
what the tool must wait.

Usage: test_reinstall_wait.py PATH-TO-ZUV-SETUP [TEST...]
Exits 77 (skipped) when sandboxes cannot be made here because this is not
Linux or not root.
"""
import concurrent.futures
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import service_case  # noqa: E402
from expected import run_suite  # noqa: E402
from service_case import INSTALL, LOAD_FAILED, UNLOAD_LINE, SandboxCase, asan_build, launchctl_cost, room  # noqa: E402

class Teardown(SandboxCase):
    """A reinstall over a running job, whose label launchd goes on holding
    for a while after the unload (the stand-in's teardown_seconds)."""

    def reinstall(self, teardown, print_mode="real", inject_print_start=False, first_install=False, **modes):
        """Installs, then installs again with the teardown, print mode and
        other launchctl modes given (or, for a first installation, installs
        once with them); returns that run, its launchctl calls, whether the
        job ended up loaded, and what a launchctl stand-in's start cost just
        before (launchctl_cost)."""
        loaded_path = b"/sandbox/state/loaded/net.talvane.vpn.daemon"
        cost = launchctl_cost(service_case.TOOL)
        if first_install:
            box = self.make()
            box.set_modes(print=print_mode, **modes)
            result = box.run(["install-service"], timeout=120)
            return result, box.calls(), os.path.exists(box.path(loaded_path)), cost
        box = self.make()
        box.set_modes(teardown_seconds=teardown, print=print_mode, **modes)
        if modes.get("daemon") == "background":
            # A daemon in the background lives as long as the sandbox's run,
            # so both installations are made in one.
            both = b"/opt/vpn/zuv-setup install-service 2>/dev/null; exec /opt/vpn/zuv-setup install-service"
            result = box.run([b"-c", both], exec_path=b"/usr/bin/sh", argv0=b"sh", timeout=120)
            calls = box.calls()
            second = [i for i, c in enumerate(calls) if c["argv"][0] == "unload"][1]
            return result, calls[second:], os.path.exists(box.path(loaded_path)), cost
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
        return result, box.calls()[first:], os.path.exists(box.path(loaded_path)), cost

    def test_the_load_waits_until_launchd_lets_the_old_job_go(self):
        # A teardown of 1 s; and one of 2 s in which print first answers 5,
        # which tells nothing: only 113 says that the label is gone.
        for teardown, modes in ((1.0, {}), (2.0, {"print_answers": [5, 5, 5]})):
            with self.subTest(teardown=teardown, **modes):
                result, calls, loaded, _ = self.reinstall(teardown, **modes)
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
                result, calls, loaded, cost = self.reinstall(20.0, print_mode=mode, inject_print_start=inject)
                self.assertRun(result, LOAD_FAILED, 1)
                # launchd refuses the load while it holds the label, and the
                # question asked after that refusal answers that it does (or
                # cannot answer), so the load is not run again.
                self.assertEqual([c["argv"][0] for c in calls],
                                 ["unload", "load", "print"] if inject else INSTALL + ["print"])
                # No pause: the calls one after the other, in room(cost) for
                # a busy machine, far from the 20 s that a wait would take.
                self.assertLess(calls[-1]["at"] - calls[0]["at"], room(cost), f"a launchctl start cost {cost:.3f} s")
                self.assertFalse(loaded)

    def test_the_bound_holds_during_a_question_and_launchds_own_timeouts(self):
        # Each row waits out a bound or a refusal of its own, so they run
        # side by side. row: the reinstall's teardown and launchctl modes,
        # the outcome, whether the job is loaded, the least and the most
        # time before the last load (below; the most is what the tool itself
        # should take, to which room(cost) adds room for a busy machine;
        # both stay far from what a fault would wait out), and how many
        # loads, at least and at most.
        bound = (30.0, 30.0)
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
            # hold the tool: its 113 is seen, and the load follows at once
            # (after the teardown, and a pause of 100 ms between questions).
            "a print whose own child holds its output": ((1.0, {"print_mode": "orphan-holds-stdout"}), b"", True,
                                                         (1.0, 1.1), once),
            # launchd kills a daemon that ignores SIGTERM 20 s after the
            # unload and lets the label go; the tool loads then.
            "a daemon that ignores SIGTERM": ((0.0, {"daemon": "background", "daemon_ignores_term": True}), b"",
                                              True, (20.0, 20.1), once),
            # A load that launchd refuses for a while after the label went,
            # or on a first installation, is run again, about every half
            # second, until it is taken (on a loaded machine each launchctl
            # takes longer, so fewer loads fit).
            "a load refused for 5 s after the label went": ((1.0, {"load_refused_after_gone_seconds": 5}), b"",
                                                            True, (6.0, 6.5), (2, 12)),
            "a load refused for 3 s on a first installation": (
                (0.0, {"load_refused_on_first_install_seconds": 3, "first_install": True}), UNLOAD_LINE, True,
                (3.0, 3.5), (2, 8)),
            # Refused past the bound: the refusal of the last load, started
            # by the bound, is the result.
            "a load refused past the bound": ((1.0, {"load_refused_after_gone_seconds": 60}), LOAD_FAILED, False,
                                              bound, (2, 62)),
            # Any other failure of the load is its last word.
            "a load refused with another text": ((0.0, {"load": "invalid-property-list"}), LOAD_FAILED, False,
                                                 (0.0, 0.0), once),
            "a load refused, and print then says the label is held": (
                (0.0, {"load": "refused-for-now", "print_answers": [113, 0]}), LOAD_FAILED, False, (0.0, 0.0), once),
            "a load ended by a signal": ((0.0, {"load": "killed-by-signal"}), LOAD_FAILED, False, (0.0, 0.0), once),
        }

        def reinstall_and_end(teardown, modes):
            return self.reinstall(teardown, **modes), time.monotonic()

        with concurrent.futures.ThreadPoolExecutor(len(rows)) as pool:
            futures = {name: pool.submit(reinstall_and_end, teardown, modes)
                       for name, ((teardown, modes), _, _, _, _) in rows.items()}
        for name, (_, stderr, should_load, (least, most), (fewest, most_loads)) in rows.items():
            with self.subTest(name):
                (result, calls, loaded, cost), ended = futures[name].result()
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
                # starts once the wait has begun, so the load comes at most
                # the most time after it, and room(cost) for the machine.
                # When loads are refused until the bound, the last may start
                # a moment before the bound and end after it, so such a run
                # is timed by its end (the stand-in and this suite share a
                # clock).
                if loads > 1 and not loaded:
                    self.assertGreaterEqual(ended - calls[0]["at"], least)
                else:
                    self.assertGreaterEqual(calls[last_load]["at"] - calls[0]["at"], least)
                self.assertLess(calls[last_load]["at"] - calls[1]["at"], most + room(cost),
                                f"a launchctl start cost {cost:.3f} s")

if __name__ == "__main__":
    service_case.start("test_reinstall_wait.py")
    run_suite()
