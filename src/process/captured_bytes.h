// Bytes read from a pipe, held whole in memory.
#pragma once

#include <cstddef>
#include <string_view>

#include "errors/error.h"

namespace zuv {

// One growable buffer, read into straight from the descriptor. It grows by
// realloc (glibc's moves a large block by remapping its pages rather than
// copying them), so a large capture costs little more memory than its size.
// Move-only.
class CapturedBytes {
 public:
  CapturedBytes() = default;
  CapturedBytes(CapturedBytes&& other) noexcept;
  CapturedBytes& operator=(CapturedBytes&&) = delete;
  CapturedBytes(const CapturedBytes&) = delete;
  CapturedBytes& operator=(const CapturedBytes&) = delete;
  ~CapturedBytes();

  std::string_view bytes() const { return {data_, size_}; }

  // One read from `fd` onto the end of the buffer, with at least 64 KiB
  // free for it; an interrupted read is repeated. Yields whether it found
  // end of file. A buffer that cannot grow fails the read with ENOMEM; what
  // was read stays.
  Expected<bool> read_once(int fd);

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace zuv
