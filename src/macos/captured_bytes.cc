#include "captured_bytes.h"

namespace zuv {

char* CapturedBytes::free_space() {
  // Blocks are added only when every block is full.
  if (size_ == blocks_.size() * kBlockSize) blocks_.push_back(std::make_unique<char[]>(kBlockSize));
  return blocks_.back().get() + size_ % kBlockSize;
}

size_t CapturedBytes::free_size() const {
  const size_t free = blocks_.size() * kBlockSize - size_;
  return free == 0 ? kBlockSize : free;
}

void CapturedBytes::commit(size_t count) { size_ += count; }

std::string CapturedBytes::to_string() const {
  std::string out;
  out.reserve(size_);
  size_t left = size_;
  for (const auto& block : blocks_) {
    const size_t n = left < kBlockSize ? left : kBlockSize;
    out.append(block.get(), n);
    left -= n;
  }
  return out;
}

}  // namespace zuv
