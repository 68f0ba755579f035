#include "macos/install_service.h"

#include <string>

#include "clock/clock.h"
#include "errors/backtrace.h"
#include "io/write_all.h"
#include "macos/daemon_path.h"
#include "macos/job_file.h"
#include "macos/launch_daemon_config.h"
#include "macos/launchctl.h"
#include "platform/platform.h"
#include "text/quoted_path.h"
#include "text/utf8.h"
#include "writers/plist_writer.h"

namespace zuv {

Status install_service() {
  // Before anything is touched, while the stack's room is measured from
  // here: a stack too small for the captures to come switches them off.
  prepare_backtrace_capture(platform::stack_room());
  Expected<std::string> executable = platform::executable_path();
  if (!executable.ok()) return executable.take_error().context("Cannot obtain current executable path");

  std::string daemon_path = daemon_path_beside(std::move(*executable));
  if (!is_valid_utf8(daemon_path)) {
    return Error("Failed to convert binary path to string: " + quoted_bytes(daemon_path));
  }
  // A carriage return would be read back as a line feed, naming another
  // program, and a control character makes a document that launchd cannot
  // read; either way the working job must not be unloaded for it.
  if (!xml_can_carry(daemon_path)) {
    return Error("Daemon path cannot be written into the job file: " + quoted_bytes(daemon_path));
  }
  const LaunchDaemonConfig config = daemon_config(std::move(daemon_path));

  SystemLaunchctl launchctl;

  // The unload, with no time limit. A job that is not loaded (a first
  // installation) fails to unload; that is expected and never changes the
  // result.
  Status unloaded = run_launchctl(launchctl, LaunchctlAction::Unload);
  if (!unloaded.ok()) write_stderr(unloaded.error().message() + "\n");

  Status written = write_job_definition(DAEMON_PLIST_PATH, config);
  if (!written.ok()) return written.take_error().context("Failed to write daemon configuration");

  // The unload returns while launchd may still be tearing the old job down,
  // and a load in that time fails; so the load waits until it is gone, and
  // rides out launchd's refusal for a few seconds after, both within the
  // one bound that begins with the wait. The load itself has no time limit.
  const Deadline released_by = SystemLaunchctl::now() + RELEASE_WAIT_LIMIT;
  wait_until_released(launchctl, released_by);
  return load_while_refused_for_now(launchctl, released_by);
}

}  // namespace zuv
