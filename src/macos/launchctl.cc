#include "macos/launchctl.h"

#include <sys/wait.h>

#include "macos/launch_daemon_config.h"

namespace zuv {

Expected<StartedChild> launchctl(LaunchctlAction action, const char* program) {
  const char* verb = action == LaunchctlAction::Unload ? "unload" : "load";
  const char* const argv[] = {"launchctl", verb, "-w", DAEMON_PLIST_PATH, nullptr};
  return start_child(program, argv);
}

Status complete_launchctl_run(LaunchctlAction action, StartedChild child) {
  ZUV_TRY_ASSIGN(const ChildOutput output, collect_child_output(std::move(child)));
  // launchctl reports most of its failures on standard error with exit
  // status 0, so standard error decides; a launchctl that a signal ended
  // (a crash, under a small stack limit say) has done nothing it can vouch
  // for, whatever it wrote.
  if (WIFSIGNALED(output.wait_status) || !output.stderr_bytes.empty()) {
    return Error(action == LaunchctlAction::Unload ? "Launchd failed to unload config"
                                                   : "Launchd failed to load config");
  }
  return Status();
}

Status run_launchctl(LaunchctlAction action, const char* program) {
  ZUV_TRY_ASSIGN(StartedChild child, launchctl(action, program));
  return complete_launchctl_run(action, std::move(child));
}

}  // namespace zuv
