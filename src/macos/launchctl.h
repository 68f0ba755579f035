// Asking launchd, through launchctl, to unload or load the daemon's job,
// and whether it still holds it.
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

// launchd kills a job's old daemon once its exit timeout (20 s by default)
// has passed; the wait gives up with a margin beyond that.
inline constexpr long RELEASE_WAIT_LIMIT_MS = 30000;

// Returns once launchd no longer holds the daemon's job, so that a load
// after an unload does not meet the old job still being torn down, or once
// `limit_ms` have passed since the first question, whichever comes first;
// every question ends by then too, its launchctl killed at the deadline.
// Asks with "launchctl print system/DAEMON_LABEL" from `program`, judged by
// its exit status alone, its output thrown away: 113 ends the wait; 0 (the
// label is held) and any other status (launchctl could not tell) ask again
// after about 100 ms; a launchctl that cannot be started or that a signal
// ended ends the wait at once. Never fails and prints nothing: the load that
// follows judges the outcome. The manual page describes the wait.
void wait_until_job_released(const char* program = LAUNCHCTL_PATH, long limit_ms = RELEASE_WAIT_LIMIT_MS);

}  // namespace zuv
