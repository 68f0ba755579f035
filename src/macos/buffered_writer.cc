/*
 * Gathers small pieces in a fixed buffer so that they reach the descriptor in fewer writes, in the
 * order given. write and flush share write_fully, whose count tells flush what to keep after a
 * failure.
 */
#include "buffered_writer.h"

#include <cerrno>
#include <cstring>

#include "io_error.h"

namespace zuv {

BufferedWriter::~BufferedWriter() {
  if (used_ > 0) (void)flush();
}

Status BufferedWriter::write_fully(const char* data, size_t size, const char* nothing_written,
                                   size_t* written) const {
  while (*written < size) {
    const ssize_t n = calls_.write(fd_, data + *written, size - *written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return io_os_error(errno);
    if (n == 0) return io_fixed_error("WriteZero", nothing_written);
    *written += static_cast<size_t>(n);
  }
  return Status();
}

Status BufferedWriter::flush() {
  size_t written = 0;
  Status status = write_fully(buffer_, used_, "failed to write the buffered data", &written);
  // Keep what was not written at the front of the buffer.
  std::memmove(buffer_, buffer_ + written, used_ - written);
  used_ -= written;
  return status;
}

Status BufferedWriter::write(std::string_view piece) {
  // With 8000 bytes buffered, a 300-byte piece exceeds the 192 left and forces a flush; if that
  // fails, the piece is not taken.
  if (piece.size() > kCapacity - used_) {
    Status flushed = flush();
    if (!flushed.ok()) return flushed;
  }
  if (piece.size() < kCapacity) {
    std::memcpy(buffer_ + used_, piece.data(), piece.size());
    used_ += piece.size();
    return Status();
  }
  // The buffer is empty here, so writing directly keeps the order.
  size_t written = 0;
  return write_fully(piece.data(), piece.size(), "failed to write whole buffer", &written);
}

}  // namespace zuv
