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

// What a watch for a child's end saw.
enum class ChildWatch {
  Ended,       // the system has seen the child end; it may not be waitable yet
  NotYet,      // the time passed, or a signal cut the watch short
  CannotWatch  // the system refused the watch
};

// Watches the child `pid` (the caller's, not yet reaped) for its end for up
// to `timeout_ms` (0 or more), without reaping it: the caller asks waitpid.
// It may say NotYet sooner (on macOS after a second at most). The system
// wakes the watch when the child ends (on macOS a kqueue's EVFILT_PROC, on
// Linux a pidfd).
ChildWatch watch_child_end(pid_t pid, int timeout_ms);

// The bytes by which the main thread's stack can still grow below the
// caller's frame before it meets its limit, or -1 when the system does not
// say (no limit, or no way to tell). Within a page or so.
long stack_room();

}  // namespace zuv::platform
