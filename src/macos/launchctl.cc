#include "macos/launchctl.h"

#include <sys/wait.h>

#include <cstddef>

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

}  // namespace zuv
