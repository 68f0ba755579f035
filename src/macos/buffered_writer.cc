#include "buffered_writer.h"

#include <cerrno>
#include <cstring>

#include "io_error.h"

namespace zuv {

BufferedWriter::~BufferedWriter() {
  if (used_ > 0) (void)flush();
}

Status BufferedWriter::flush() {
  size_t written = 0;
  Status status;
  while (written < used_) {
    const ssize_t n = calls_.write(fd_, buffer_ + written, used_ - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      status = io_os_error(errno);
      break;
    }
    if (n == 0) {
      status = io_fixed_error("WriteZero", "failed to write the buffered data");
      break;
    }
    written += static_cast<size_t>(n);
  }
  // Keep what was not written at the front of the buffer.
  std::memmove(buffer_, buffer_ + written, used_ - written);
  used_ -= written;
  return status;
}

Status BufferedWriter::write(std::string_view piece) {
  if (piece.size() > kCapacity - used_) {
    Status flushed = flush();
    if (!flushed.ok()) return flushed;
  }
  if (piece.size() < kCapacity) {
    std::memcpy(buffer_ + used_, piece.data(), piece.size());
    used_ += piece.size();
    return Status();
  }
  while (!piece.empty()) {
    const ssize_t n = calls_.write(fd_, piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return io_os_error(errno);
    if (n == 0) return io_fixed_error("WriteZero", "failed to write whole buffer");
    piece.remove_prefix(static_cast<size_t>(n));
  }
  return Status();
}

}  // namespace zuv
