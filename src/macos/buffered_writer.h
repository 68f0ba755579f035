// An output buffer in front of a descriptor.
#pragma once

#include <cstddef>
#include <string_view>

#include "../error.h"
#include "file_calls.h"

namespace zuv {

// Collects pieces in an 8192-byte buffer. A piece that does not fit into
// the free space writes the buffer out first; a piece of 8192 bytes or more
// then goes to the descriptor directly. Partial writes are continued, EINTR
// is repeated, and a write that transfers no byte is an error. Destroying
// the writer makes one more attempt to write out what is still buffered
// (only left after a failure) and ignores its outcome. Does not own `fd`.
class BufferedWriter {
 public:
  static constexpr size_t kCapacity = 8192;

  BufferedWriter(int fd, const FileCalls& calls) : fd_(fd), calls_(calls) {}
  BufferedWriter(const BufferedWriter&) = delete;
  BufferedWriter& operator=(const BufferedWriter&) = delete;
  BufferedWriter(BufferedWriter&&) = delete;
  BufferedWriter& operator=(BufferedWriter&&) = delete;
  ~BufferedWriter();

  Status write(std::string_view piece);
  // Writes out the buffer; on failure the unwritten bytes stay buffered.
  Status flush();

 private:
  // Writes `data[*written, size)`, continuing partial writes and repeating
  // EINTR; `*written` counts what reached the descriptor, also on failure.
  // A write that transfers nothing fails with `nothing_written`.
  Status write_fully(const char* data, size_t size, const char* nothing_written, size_t* written) const;

  int fd_;
  const FileCalls& calls_;
  char buffer_[kCapacity]{};
  size_t used_ = 0;
};

}  // namespace zuv
