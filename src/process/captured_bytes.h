// Bytes read from a pipe, held whole in memory.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace zuv {

// A list of blocks: it grows without copying what it holds, so a large
// capture costs little more memory than its own size. The first block is
// small, since most captures are a line or nothing; later ones are large
// blocks from the platform layer. A block is allocated when the first byte
// is about to go into it.
class CapturedBytes {
 public:
  static constexpr size_t kFirstBlockSize = size_t{64} << 10;
  static constexpr size_t kLargeBlockSize = size_t{2} << 20;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Free space at the end for the next read (never empty); nullptr when no
  // memory is left.
  char* free_space();
  size_t free_size() const;
  // Takes `count` bytes just written into free_space().
  void commit(size_t count);

  std::string to_string() const;

 private:
  // Large blocks go back to a pool kept for the next capture.
  struct FreeBlock {
    bool large = false;
    void operator()(char* block) const;
  };
  struct Block {
    std::unique_ptr<char, FreeBlock> bytes;
    size_t capacity;
    size_t used;
  };
  // No block yet, or the last one is full.
  bool needs_block() const;

  std::vector<Block> blocks_;
  size_t size_ = 0;
};

}  // namespace zuv
