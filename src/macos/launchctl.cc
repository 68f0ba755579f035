#include "macos/launchctl.h"

#include <sys/wait.h>

#include <cstddef>
#include <string>

#include "macos/launch_daemon_config.h"
#include "process/child_process.h"
#include "process/clock.h"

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

constexpr long RELEASE_PAUSE_MS = 100;

// launchctl print's exit status for a label that launchd does not hold.
constexpr int PRINT_NOT_FOUND = 113;

// Asks "launchctl print" about the job, by `deadline_ms`; its output is
// thrown away. True when another question is worth asking: launchd holds
// the label (exit status 0) or launchctl could not tell (any status but 0
// and 113). False when the label is gone (113), and when no answer is worth
// waiting for: a launchctl that cannot be started or that a signal ended (a
// crash, as under a small stack limit, would end every run), or one that
// the deadline cut off.
bool worth_asking_again(const char* program, long deadline_ms) {
  const std::string target = std::string("system/") + DAEMON_LABEL;
  const char* const argv[] = {"launchctl", "print", target.c_str(), nullptr};
  Expected<StartedChild> child = start_child(program, argv, ChildOutputs::Discarded);
  if (!child.ok()) return false;
  const Expected<BoundedExit> exit = finish_child_by(std::move(*child), deadline_ms);
  if (!exit.ok() || !exit->in_time || !WIFEXITED(exit->wait_status)) return false;
  return WEXITSTATUS(exit->wait_status) != PRINT_NOT_FOUND;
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

void wait_until_job_released(const char* program, long limit_ms) {
  // Without a clock the wait could not be bounded, so it is not begun.
  const long start = monotonic_ms();
  if (start < 0) return;
  const long deadline = start + limit_ms;
  while (worth_asking_again(program, deadline)) {
    const long now = monotonic_ms();
    if (now < 0 || now >= deadline) return;
    const long left = deadline - now;
    if (!pause_ms(left < RELEASE_PAUSE_MS ? left : RELEASE_PAUSE_MS)) return;
  }
}

}  // namespace zuv
