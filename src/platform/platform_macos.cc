// The platform layer on macOS. Not compiled on Linux: keep it this small.
#include <fcntl.h>
#include <mach-o/dyld.h>
#include <unistd.h>

#include <cstdlib>

#include "io/unique_fd.h"
#include "platform/platform.h"

namespace zuv::platform {

int executable_path(char* buffer, uint32_t* size) {
  return ::_NSGetExecutablePath(buffer, size);
}

int full_sync(int fd) {
  return ::fcntl(fd, F_FULLFSYNC);
}  // NOLINT(cppcoreguidelines-pro-type-vararg)

// macOS has no pipe2. Setting the flag after the pipe is made is safe here:
// the tool has one thread, so nothing can spawn in between.
int cloexec_pipe(int fds[2]) {
  if (::pipe(fds) != 0) return -1;
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  if (::fcntl(read_end.get(), F_SETFD, FD_CLOEXEC) != 0 ||   // NOLINT(cppcoreguidelines-pro-type-vararg)
      ::fcntl(write_end.get(), F_SETFD, FD_CLOEXEC) != 0) {  // NOLINT(cppcoreguidelines-pro-type-vararg)
    return -1;
  }
  (void)read_end.release();
  (void)write_end.release();
  return 0;
}

void enlarge_pipe_buffer(int /*fd*/) {}

void* allocate_large_block(size_t size) {
  return std::malloc(size);
}

}  // namespace zuv::platform
