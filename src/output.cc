/*
 * Writes text to a descriptor until none is left, resuming after partial writes and EINTR.
 */
#include "output.h"

#include <unistd.h>

#include <cerrno>

namespace zuv {

void write_ignoring_errors(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    // Zero stops too, since retrying it could loop forever.
    if (written <= 0) return;
    text.remove_prefix(static_cast<size_t>(written));
  }
}

}  // namespace zuv
