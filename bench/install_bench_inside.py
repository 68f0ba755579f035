#!/usr/bin/python3
"""Runs inside the sandbox (see bench/install_service_bench): times
install-service against a flooding and a silent launchctl."""
import os
import statistics
import sys
import time

JOB = "/Library/LaunchDaemons/net.talvane.vpn.daemon.plist"
FLOOD = 64 << 20


def verdict(value, goal):
    return "meets the goal" if value <= goal else "MISSES ITS GOAL"


def spawn(argv, env):
    """Runs ARGV, its standard error (the unload and load lines of the
    stand-ins) on /dev/null so that only the figures are printed."""
    quiet = [(os.POSIX_SPAWN_OPEN, 2, "/dev/null", os.O_WRONLY, 0)]
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, env, file_actions=quiet)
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
    # the C floor (install_floor.c: the same pipes, spawn, poll loop and
    # reads, each stream held whole in a buffer grown by realloc), in
    # interleaved rounds.
    ours, floor, ratios, peak, floor_peak = [], [], [], 0, 0
    for _ in range(15):
        t, rss, _ = spawn([tool, "install-service"], flood)
        f, floor_rss, _ = spawn(["/bench/install_floor", JOB], flood)
        ours.append(t)
        floor.append(f)
        ratios.append(t / f)
        peak = max(peak, rss)
        floor_peak = max(floor_peak, floor_rss)
    captured = 2 * FLOOD  # one run's standard output and standard error
    ratio = statistics.median(ratios)
    print("drain: install-service %.3f s, C floor %.3f s (medians); ratio median %.3f, per-round %.3f to %.3f"
          " over %d interleaved rounds (goal <= 1.2): %s"
          % (statistics.median(ours), statistics.median(floor), ratio, min(ratios), max(ratios), len(ratios),
             verdict(ratio, 1.2)))
    print("drain: peak resident %.1f MiB (C floor %.1f MiB) for %.0f MiB captured per run, %.3f of the captured"
          " bytes (goal <= 1.25): %s" % (peak / 2**20, floor_peak / 2**20, captured / 2**20, peak / captured,
                                         verdict(peak / captured, 1.25)))

    # Process starts: install-service with a silent launchctl against a C
    # program that makes the same launchctl runs and calls on the job file
    # (it makes fewer brk, fcntl, prlimit64 and rt_sigprocmask calls, and
    # waits for the question with one blocking wait4 where the tool asks
    # wait4 and watches a pidfd: install_floor.c).
    silent = {"PATH": "/usr/bin"}
    use_launchctl("/bench/silent/launchctl")
    cores = os.sched_getaffinity(0)
    # On one core, as on a loaded machine or a one-CPU VM, a wait that
    # sleeps shows; on several, the children run beside the tool. The
    # children inherit the pinning.
    for pinned in ({min(cores)}, cores):
        os.sched_setaffinity(0, pinned)
        ours, floor = [], []
        for _ in range(rounds):
            ours.append(spawn([tool, "install-service"], silent)[0])
            floor.append(spawn(["/bench/install_floor", JOB], silent)[0])
        ratio = statistics.median(ours) / statistics.median(floor)
        print("silent, %s: install-service median %.3f ms, floor %.3f ms, ratio %.3f over %d interleaved runs"
              " (goal <= 1.05): %s" % ("1 core" if len(pinned) == 1 else "%d cores" % len(pinned),
                                       statistics.median(ours) * 1e3, statistics.median(floor) * 1e3, ratio,
                                       rounds, verdict(ratio, 1.05)))
    os.sched_setaffinity(0, cores)

if __name__ == "__main__":
    main()
