#include "captured_bytes.h"

#include <cstdlib>

#include "../platform.h"

namespace zuv {

void CapturedBytes::FreeBlock::operator()(char* block) const {
  std::free(block);  // NOLINT(cppcoreguidelines-no-malloc): malloc or the platform layer allocated it
}

char* CapturedBytes::free_space() {
  if (blocks_.empty() || blocks_.back().used == blocks_.back().capacity) {
    // Not initialised: each byte is written by a read before it is used.
    const bool first = blocks_.empty();
    const size_t capacity = first ? kFirstBlockSize : kLargeBlockSize;
    void* bytes = first ? std::malloc(capacity)  // NOLINT(cppcoreguidelines-no-malloc): freed by FreeBlock
                        : platform::allocate_large_block(capacity);
    if (bytes == nullptr) return nullptr;
    blocks_.push_back(Block{std::unique_ptr<char, FreeBlock>(static_cast<char*>(bytes)), capacity, 0});
  }
  Block& last = blocks_.back();
  return last.bytes.get() + last.used;
}

size_t CapturedBytes::free_size() const {
  if (blocks_.empty() || blocks_.back().used == blocks_.back().capacity) {
    return blocks_.empty() ? kFirstBlockSize : kLargeBlockSize;
  }
  return blocks_.back().capacity - blocks_.back().used;
}

void CapturedBytes::commit(size_t count) {
  blocks_.back().used += count;
  size_ += count;
}

std::string CapturedBytes::to_string() const {
  std::string out;
  out.reserve(size_);
  for (const Block& block : blocks_) out.append(block.bytes.get(), block.used);
  return out;
}

}  // namespace zuv
