#include "io/write_all.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "clock/clock.h"
#include "errors/io_error.h"

namespace zuv {

namespace {

// How long to wait before trying again where poll cannot tell.
constexpr std::chrono::milliseconds RETRY_PAUSE{10};

// Waits until `fd` can take more bytes: a caller may hand the tool a
// non-blocking descriptor, which refuses a write that would block. macOS's
// poll does not take devices: for a terminal it answers POLLNVAL at once,
// which tells nothing, so a short pause stands in for the wait rather than
// a spin at full speed.
Status wait_until_writable(int fd, PollFunction poll) {
  pollfd ready{fd, POLLOUT, 0};
  while (poll(&ready, 1, -1) < 0) {
    if (errno != EINTR) return io_os_error(errno);
  }
  if ((ready.revents & POLLNVAL) != 0) {
    pause_until(NO_DEADLINE, RETRY_PAUSE);
  }
  return Status();
}

}  // namespace

Status write_all(WriteFunction write, int fd, std::string_view data, PollFunction poll) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      ZUV_TRY(wait_until_writable(fd, poll));
      continue;
    }
    if (n < 0) return io_os_error(errno);
    if (n == 0) return io_fixed_error("WriteZero", "failed to write the buffered data");
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Status();
}

void write_ignoring_errors(int fd, std::string_view text) {
  (void)write_all(::write, fd, text);
}

}  // namespace zuv
