// The signal dispositions the tool changes for itself, in one list, so that
// the child runner can give every child the defaults back.
#pragma once

#include <csignal>

namespace zuv {

// Ignored for the tool's whole run: SIGPIPE, so that a write to a closed
// pipe fails with EPIPE instead of ending the process; SIGXFSZ, so that a
// write beyond the file-size limit fails with EFBIG and is reported instead
// of killing the tool half-way through the job file.
inline constexpr int IGNORED_SIGNALS[] = {SIGPIPE, SIGXFSZ};

// Set to the default at start-up: an ignored SIGCHLD, inherited from a
// careless parent, would make the system reap children by itself, and the
// wait for launchctl would fail with ECHILD after a successful run.
inline constexpr int DEFAULTED_SIGNALS[] = {SIGCHLD};

}  // namespace zuv
