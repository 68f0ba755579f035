// The reap's latency: how long after a child's exit finish_child, with a
// deadline, hands back its end, against a plain blocking waitpid, in
// interleaved runs on one core and on all the cores given. Each child sleeps
// 2 ms (so that the wait is under way) and notes the steady clock in a
// shared page as the last thing before it exits. Prints one figure a line.
// Usage: reap_latency [ROUNDS]
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "clock/clock.h"
#include "process/child_process.h"

namespace {

using zuv::Clock;

// A child that exits 2 ms after its start, its exit time in `*ended`.
pid_t start_ending_child(Clock::rep* ended) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const timespec pause{0, 2000000};
    ::nanosleep(&pause, nullptr);
    *ended = Clock::now().time_since_epoch().count();
    ::_exit(0);
  }
  return pid;
}

double ms_after(Clock::rep ended) {
  return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch() - Clock::duration(ended))
      .count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const long rounds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 200;
  void* page = ::mmap(nullptr, sizeof(Clock::rep), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED || rounds < 1) return 1;
  auto* ended = static_cast<Clock::rep*>(page);
  cpu_set_t all;
  if (::sched_getaffinity(0, sizeof all, &all) != 0) return 1;
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  const int cores = CPU_COUNT(&all);
  for (const cpu_set_t* pinned : {&one, &all}) {
    if (::sched_setaffinity(0, sizeof *pinned, pinned) != 0) return 1;
    std::vector<double> ours;
    std::vector<double> floor;
    for (long round = 0; round < rounds; ++round) {
      const pid_t child = start_ending_child(ended);
      if (child < 0) return 1;
      zuv::Expected<zuv::ChildEnd> end =
          zuv::finish_child(zuv::StartedChild(child, zuv::UniqueFd(), zuv::UniqueFd()),
                            Clock::now() + std::chrono::seconds(10));
      if (!end.ok() || !end->in_time) return 1;
      ours.push_back(ms_after(*ended));
      const pid_t plain = start_ending_child(ended);
      if (plain < 0 || ::waitpid(plain, nullptr, 0) != plain) return 1;
      floor.push_back(ms_after(*ended));
    }
    const double later = median(ours) - median(floor);
    const int count = pinned == &one ? 1 : cores;
    std::printf(
        "reap, %d core%s: finish_child median %.3f ms after the exit, blocking waitpid %.3f ms, %.3f ms "
        "later over "
        "%ld interleaved runs (goal <= 0.25 ms): %s\n",
        count, count == 1 ? "" : "s", median(ours), median(floor), later, rounds,
        later <= 0.25 ? "meets the goal" : "MISSES ITS GOAL");
  }
  return 0;
}
