// The system calls that the job file's writer makes on its descriptor,
// behind a narrow seam so that tests can make them fail in ways a real file
// system cannot be made to on demand.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace zuv {

// Each returns what the system call returns and sets errno as it does.
struct FileCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*write)(int fd, const void* data, size_t size);
  int (*full_sync)(int fd);
};

// The real calls: open, write and the platform's full synchronisation.
const FileCalls& system_file_calls();

}  // namespace zuv
