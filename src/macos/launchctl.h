// Asking launchd to unload or load the daemon's job, through launchctl.
#pragma once

#include "errors/error.h"

namespace zuv {

// launchctl by its own path. The tool runs as root, often through sudo,
// which keeps the caller's PATH: a search along it could run any user's
// program called launchctl instead.
inline constexpr const char* LAUNCHCTL_PATH = "/bin/launchctl";

// Each value fixes the verb given to launchctl and the message of a failed
// run.
enum class LaunchctlAction { Unload, Load };

// Runs "launchctl VERB -w DAEMON_PLIST_PATH" from `program` (argv[0] is
// "launchctl"), collects both of its output streams, reaps it and judges
// the run: anything written to standard error, or an end by a signal, fails
// it with "Launchd failed to unload config" or "... load config". The exit
// code and standard output are not looked at. A failed start or wait is
// returned as its OS error; nothing of launchctl's output is shown.
Status run_launchctl(LaunchctlAction action, const char* program = LAUNCHCTL_PATH);

}  // namespace zuv
