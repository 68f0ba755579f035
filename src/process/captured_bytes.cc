#include "process/captured_bytes.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace zuv {

namespace {
// The least free space a read is given: what a pipe holds by default.
constexpr size_t READ_SIZE = size_t{64} << 10;
}  // namespace

CapturedBytes::CapturedBytes(CapturedBytes&& other) noexcept
    : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
  other.data_ = nullptr;
  other.size_ = 0;
  other.capacity_ = 0;
}

CapturedBytes::~CapturedBytes() {
  std::free(data_);  // NOLINT(cppcoreguidelines-no-malloc): grown with realloc
}

Expected<bool> CapturedBytes::read_once(int fd) {
  if (capacity_ - size_ < READ_SIZE) {
    // Doubling keeps the number of moves small. With glibc's allocator a
    // block this large is mapped on its own, and its pages beyond what is
    // read are never touched, so they cost no memory; macOS's allocator
    // also maps large blocks lazily.
    const size_t capacity = capacity_ < READ_SIZE ? READ_SIZE : 2 * capacity_;
    void* grown = std::realloc(data_, capacity);  // NOLINT(cppcoreguidelines-no-malloc)
    if (grown == nullptr) return Error::os(ENOMEM);
    data_ = static_cast<char*>(grown);
    capacity_ = capacity;
  }
  for (;;) {
    const ssize_t n = ::read(fd, data_ + size_, capacity_ - size_);
    if (n >= 0) {
      size_ += static_cast<size_t>(n);
      return n == 0;
    }
    if (errno != EINTR) return Error::os(errno);
  }
}

}  // namespace zuv
