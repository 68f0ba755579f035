/*
 * Gathers small pieces in a fixed buffer and passes them on together, while a piece of kCapacity
 * bytes or more goes out directly. Flushing first keeps the bytes in order.
 */
#include "writers/buffered_writer.h"

#include <cstring>

namespace zuv {

BufferedWriter::~BufferedWriter() {
  // A destructor cannot report a failure, so a caller that needs the result must flush beforehand.
  if (used_ > 0) (void)flush();
}

Status BufferedWriter::flush() {
  size_t written = 0;
  Status status =
      write_all(write_, fd_, std::string_view(buffer_, used_), "failed to write the buffered data", &written);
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
  // The buffer is empty here, since a piece this large fits beside nothing.
  size_t written = 0;
  return write_all(write_, fd_, piece, "failed to write whole buffer", &written);
}

}  // namespace zuv
