// The job file: a LaunchDaemonConfig as an XML property list.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string_view>

#include "errors/error.h"
#include "macos/launch_daemon_config.h"

namespace zuv {

// The open, write and sync that write_job_definition makes (not its close,
// nor the signal mask around them), behind a narrow seam so that tests can
// make them fail in ways a real file system cannot be made to on demand.
// Each returns what the system call returns and sets errno as it does.
struct FileCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*write)(int fd, const void* data, size_t size);
  int (*full_sync)(int fd);
};

// The real calls: open, write and the platform's full synchronisation.
const FileCalls& system_file_calls();

// Replaces the file at `path` with `config` as an XML property list and
// synchronises it fully to stable storage. The whole document is made before
// the file is opened; an existing file is truncated and rewritten in place,
// so that it keeps its owner, group and mode; a new one is created with mode
// 0644 (less the umask). No directory is created. Every signal that can be
// blocked waits from before the open until after the close, and takes
// effect only then. A failure is the failed call's error in the Io form of
// io_error.h (for a write that transfers nothing, WriteZero "failed to
// write the buffered data"; for a path holding a NUL byte, InvalidInput),
// with the system's error or that text as its cause. No descriptor stays
// open on any path.
Status write_job_definition(std::string_view path, const LaunchDaemonConfig& config,
                            const FileCalls& calls = system_file_calls());

}  // namespace zuv
