#include "macos/launchctl.h"

#include <sys/wait.h>
#include <time.h>

#include <cerrno>
#include <cstddef>
#include <string>

#include "macos/launch_daemon_config.h"
#include "process/child_process.h"

namespace zuv {

namespace {

struct ActionWords {
  const char* verb;
  const char* failure;
};

// Indexed by LaunchctlAction.
constexpr ActionWords ACTION_WORDS[] = {
    {"unload", "Launchd failed to unload config"},
    {"load", "Launchd failed to load config"},
};

const ActionWords& words_of(LaunchctlAction action) {
  return ACTION_WORDS[static_cast<size_t>(action)];
}

// Starts launchctl with its output captured; only starts it.
Expected<StartedChild> launchctl(LaunchctlAction action, const char* program) {
  const char* const argv[] = {"launchctl", words_of(action).verb, "-w", DAEMON_PLIST_PATH, nullptr};
  return start_child(program, argv);
}

// launchd's default exit timeout for a job is 20 s, after which it kills the
// old daemon; the wait gives up with a margin beyond that.
constexpr long RELEASE_WAIT_LIMIT_MS = 30000;
constexpr long RELEASE_PAUSE_MS = 100;

// Whether launchd answers that it holds the job: "launchctl print" exits 0
// for a label it holds and 113 for one it does not; any other outcome says
// nothing, and counts as not held so that the wait ends.
bool job_still_held(const char* program) {
  const std::string target = std::string("system/") + DAEMON_LABEL;
  const char* const argv[] = {"launchctl", "print", target.c_str(), nullptr};
  Expected<StartedChild> child = start_child(program, argv);
  if (!child.ok()) return false;
  const Expected<ChildOutput> output = collect_child_output(std::move(*child));
  if (!output.ok()) return false;
  const int status = (*output).wait_status;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Milliseconds on a clock that does not jump with the time of day, or -1.
long monotonic_ms() {
  timespec now{};
  if (::clock_gettime(CLOCK_MONOTONIC, &now) != 0) return -1;
  return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Sleeps for `ms`, going on after an interruption with the time left.
// False if the system refused the sleep.
bool pause_ms(long ms) {
  timespec left{ms / 1000, (ms % 1000) * 1000000};
  while (::nanosleep(&left, &left) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

Status run_launchctl(LaunchctlAction action, const char* program) {
  ZUV_TRY_ASSIGN(StartedChild child, launchctl(action, program));
  ZUV_TRY_ASSIGN(const ChildOutput output, collect_child_output(std::move(child)));
  // launchctl reports most of its failures on standard error with exit
  // status 0, so standard error decides; a launchctl that a signal ended
  // (a crash, under a small stack limit say) has done nothing it can vouch
  // for, whatever it wrote.
  if (WIFSIGNALED(output.wait_status) || !output.stderr_bytes.bytes().empty()) {
    return Error(words_of(action).failure);
  }
  return Status();
}

void wait_until_job_released(const char* program) {
  // Without a clock the wait could not be bounded, so it is not begun.
  const long start = monotonic_ms();
  if (start < 0) return;
  while (job_still_held(program)) {
    const long now = monotonic_ms();
    if (now < 0 || now - start >= RELEASE_WAIT_LIMIT_MS) return;
    if (!pause_ms(RELEASE_PAUSE_MS)) return;
  }
}

}  // namespace zuv
