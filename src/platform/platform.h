// What the operating system provides that differs between macOS and Linux.
// One implementation per system (platform_macos.cc, platform_linux.cc);
// everything above this header is the same on both.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "errors/error.h"

namespace zuv::platform {

// The running executable's path as the system reports it, without the
// terminating NUL, symbolic links unresolved, not necessarily UTF-8: on
// macOS made absolute by the system even after a relative start; on Linux
// the path the program was started with. A failure is the OS error that the
// system left (errno).
Expected<std::string> executable_path();

// One request to write the file's data through to stable storage (on macOS
// F_FULLFSYNC, which also flushes the drive's own cache; on Linux fsync).
// Returns 0, or -1 with errno set; the caller repeats it after EINTR.
int full_sync(int fd);

// A pipe whose two ends are both close-on-exec. Returns 0, or -1 with errno.
int cloexec_pipe(int fds[2]);

// Waits until the child `pid` (the caller's, not yet reaped) has ended or
// `timeout_ms` (0 or more) have passed, whichever comes first, and returns
// without reaping it: the caller asks waitpid then. It may return sooner
// (on macOS after a second at most), so the caller asks in a loop. The system wakes the
// wait when the child ends (on macOS a kqueue's EVFILT_PROC, on Linux a
// pidfd). Returns 0, or -1 with errno (EINTR when a signal cut it short).
int wait_for_child_end(pid_t pid, int timeout_ms);

// The bytes by which the main thread's stack can still grow below the
// caller's frame before it meets its limit, or -1 when the system does not
// say (no limit, or no way to tell). Within a page or so.
long stack_room();

}  // namespace zuv::platform
