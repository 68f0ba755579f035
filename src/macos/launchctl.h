// Asking launchd, through launchctl, to unload or load the daemon's job,
// and whether it still holds it.
#pragma once

#include <chrono>

#include "errors/error.h"
#include "clock/clock.h"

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
inline constexpr std::chrono::milliseconds RELEASE_WAIT_LIMIT{30000};

// Has launchd load the daemon's job once it has let the old one go, within
// `limit` from the first question; the manual page describes the wait and
// the retried load. First asks "launchctl print system/DAEMON_LABEL" from
// `program`, judged by its exit status alone, its output thrown away: 113
// ends the wait; 0 (the label is held) and any other status (launchctl
// could not tell) ask again after about 100 ms; a launchctl that cannot be
// started, that a signal ended or whose wait failed ends it at once, and so
// does the bound, which cuts a question off too. Then runs the load as
// run_launchctl does. A load that launchd refuses for now (its standard
// error the line "Load failed: 5: Input/output error", or Bootstrap's, and
// otherwise only launchctl's hint to try bootstrap) is run again, after a
// question answered 113 and a 500 ms pause, while the bound lasts; any
// other outcome is the result at once, and the last load's judgement is
// the result. The load itself is not bounded.
Status load_once_released(const char* program = LAUNCHCTL_PATH, Clock::duration limit = RELEASE_WAIT_LIMIT);

}  // namespace zuv
