// An output buffer in front of a descriptor.
#pragma once

#include <cstddef>
#include <string_view>

#include "errors/error.h"
#include "io/write_all.h"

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

  // Writes go through `write_function` (::write, or a stand-in in tests).
  BufferedWriter(int fd, WriteFunction write_function) : fd_(fd), write_(write_function) {}
  BufferedWriter(const BufferedWriter&) = delete;
  BufferedWriter& operator=(const BufferedWriter&) = delete;
  BufferedWriter(BufferedWriter&&) = delete;
  BufferedWriter& operator=(BufferedWriter&&) = delete;
  ~BufferedWriter();

  Status write(std::string_view piece);
  // Writes out the buffer; on failure the unwritten bytes stay buffered.
  Status flush();

 private:
  int fd_;
  WriteFunction write_;
  char buffer_[kCapacity]{};
  size_t used_ = 0;
};

}  // namespace zuv
