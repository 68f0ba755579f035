#include "io/unique_fd.h"

#include <unistd.h>

namespace zuv {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) {
    // Not retried on EINTR: the descriptor is released either way, and a retry
    // could close one that another open has just been given.
    (void)::close(fd_);
  }
  fd_ = fd;
}

}  // namespace zuv
