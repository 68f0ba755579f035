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

// Returns once launchd no longer holds the daemon's job, so that a load
// after an unload does not meet the old job still being torn down (launchd
// keeps the label while the old daemon exits, up to its exit timeout, and
// a load in that window fails). Asks with "launchctl print
// system/DAEMON_LABEL" from `program`, judged by its exit status alone: an
// exit with status 0 means the label is still held, and the question is
// asked again after a pause of about 100 ms. Anything else (113, "Could not
// find service", another status, an end by a signal, a launchctl that
// cannot be started or waited for) ends the wait, as does the passing of 30
// s since the first question. Never fails and prints nothing: the load
// that follows judges the outcome. Signals are not held.
void wait_until_job_released(const char* program = LAUNCHCTL_PATH);

}  // namespace zuv
