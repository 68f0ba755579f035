#!/usr/bin/python3
"""Runs inside the sandbox (see bench/install_service_bench): times
install-service against a flooding and a silent launchctl."""
import os
import statistics
import sys
import time

JOB = "/Library/LaunchDaemons/net.talvane.vpn.daemon.plist"
FLOOD = 64 << 20


def spawn(argv, env):
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, env)
    _, status, usage = os.wait4(pid, 0)
    return time.perf_counter() - start, usage.ru_maxrss * 1024, status


def use_launchctl(program):
    """Puts PROGRAM at /bin/launchctl, where the tool runs it from."""
    with open(program, "rb") as f:
        data = f.read()
    with open("/bin/launchctl.new", "wb") as f:
        f.write(data)
    os.chmod("/bin/launchctl.new", 0o755)
    os.rename("/bin/launchctl.new", "/bin/launchctl")


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    tool = "/opt/vpn/zuv-setup"
    flood = {"PATH": "/usr/bin", "FLOOD_BYTES": str(FLOOD)}
    use_launchctl("/bench/flood/launchctl")

    # Draining: install-service (two runs of 64 MiB to each stream) against
    # the C floor making the same system calls (install_floor.c: the same
    # pipes, spawn, poll loop and reads, into one reused buffer), in
    # interleaved rounds.
    ours, floor, ratios, peak = [], [], [], 0
    for _ in range(15):
        t, rss, _ = spawn([tool, "install-service"], flood)
        f = spawn(["/bench/install_floor", JOB], flood)[0]
        ours.append(t)
        floor.append(f)
        ratios.append(t / f)
        peak = max(peak, rss)
    captured = 2 * FLOOD  # one run's standard output and standard error
    print("drain: install-service %.3f s, C floor %.3f s (medians); ratio median %.3f, per-round %.3f to %.3f"
          " over %d interleaved rounds (goal <= 1.2)"
          % (statistics.median(ours), statistics.median(floor), statistics.median(ratios), min(ratios),
             max(ratios), len(ratios)))
    print("drain: peak resident %.1f MiB for %.0f MiB captured per run, %.3f of the captured bytes plus 8 MiB"
          " (goal <= 1.25)" % (peak / 2**20, captured / 2**20, (peak - 8 * 2**20) / captured))

    # Process starts: install-service with a silent launchctl against a C
    # program that makes the same system calls.
    silent = {"PATH": "/usr/bin"}
    use_launchctl("/bench/silent/launchctl")
    ours, floor = [], []
    for _ in range(rounds):
        ours.append(spawn([tool, "install-service"], silent)[0])
        floor.append(spawn(["/bench/install_floor", JOB], silent)[0])
    print("silent: install-service median %.3f ms, floor %.3f ms, ratio %.3f over %d interleaved runs"
          " (goal <= 1.05)" % (statistics.median(ours) * 1e3, statistics.median(floor) * 1e3,
                               statistics.median(ours) / statistics.median(floor), rounds))


if __name__ == "__main__":
    main()
