#!/usr/bin/env python3
"""Runs "zuv-setup install-service" in a throw-away sandbox (Linux, as root)
and shows what it did: its output and exit status, the launchctl calls the
stand-in received, how the daemon was started, and the job file it wrote.

Usage: demo.py PATH-TO-ZUV-SETUP
"""
import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sandbox  # noqa: E402


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: demo.py PATH-TO-ZUV-SETUP")
    why_not = sandbox.can_run()
    if why_not:
        sys.exit(f"demo.py: {why_not[0]}")
    # A Ctrl-C, a hang-up or a kill still removes the sandbox.
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, lambda received, frame: sys.exit(128 + received))
    with sandbox.Sandbox(sys.argv[1]) as box:
        print("== /opt/vpn stands for the directory where an installer puts zuv-setup and the daemon zuv-vpnd"
              " (here a stand-in), inside the sandbox")
        for attempt in ("first installation", "installation again"):
            result = box.run(["install-service"])
            print(f"== {attempt}: /opt/vpn/zuv-setup install-service, exit status {result.returncode}")
            for name, data in (("stdout", result.stdout), ("stderr", result.stderr)):
                print(f"   {name}: {data.decode(errors='replace')!r}")
            if attempt == "first installation" and result.stderr == b"Launchd failed to unload config\n":
                print("   (expected: no job was loaded yet, so the unload fails; the run goes on and succeeds)")
        print("== launchctl calls")
        for call in box.calls():
            print("   launchctl " + " ".join(call["argv"]))
        print("== daemon started as")
        for run in box.daemon_runs():
            print("   " + " ".join(run["argv"]))
        print(f"== {sandbox.JOB_FILE}")
        job = box.job_file()
        print("(not written)" if job is None else job.decode(errors="replace"))


if __name__ == "__main__":
    main()
