// Bytes read from a pipe, held whole in memory.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace zuv {

// A list of fixed-size blocks: it grows without copying what it holds, so a
// large capture costs little more memory than its own size.
class CapturedBytes {
 public:
  static constexpr size_t kBlockSize = 64 * 1024;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Free space at the end for the next read (never empty).
  char* free_space();
  size_t free_size() const;
  // Takes `count` bytes just written into free_space().
  void commit(size_t count);

  std::string to_string() const;

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t size_ = 0;
};

}  // namespace zuv
