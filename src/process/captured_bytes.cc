#include "process/captured_bytes.h"

#include <cstdlib>

#include "platform/platform.h"

namespace zuv {

namespace {

// Large blocks released by one capture, kept for the next one: the tool
// captures two launchctl runs in a row, and memory fresh from the system
// costs a clearing of every page. Never holds more than the largest capture
// so far; freed at exit.
class SpareBlocks {
 public:
  SpareBlocks() = default;
  SpareBlocks(const SpareBlocks&) = delete;
  SpareBlocks& operator=(const SpareBlocks&) = delete;
  SpareBlocks(SpareBlocks&&) = delete;
  SpareBlocks& operator=(SpareBlocks&&) = delete;
  ~SpareBlocks() {
    for (char* block : blocks_) std::free(block);  // NOLINT(cppcoreguidelines-no-malloc)
  }

  char* take() {
    if (blocks_.empty())
      return static_cast<char*>(platform::allocate_large_block(CapturedBytes::kLargeBlockSize));
    char* block = blocks_.back();
    blocks_.pop_back();
    return block;
  }
  void give(char* block) { blocks_.push_back(block); }

 private:
  std::vector<char*> blocks_;
};

// One thread: no other capture can run at the same time.
SpareBlocks& spare_blocks() {
  static SpareBlocks spare;
  return spare;
}

}  // namespace

void CapturedBytes::FreeBlock::operator()(char* block) const {
  if (large) {
    spare_blocks().give(block);
  } else {
    std::free(block);  // NOLINT(cppcoreguidelines-no-malloc): allocated with malloc
  }
}

bool CapturedBytes::needs_block() const {
  return blocks_.empty() || blocks_.back().used == blocks_.back().capacity;
}

char* CapturedBytes::free_space() {
  if (needs_block()) {
    // Not initialised: each byte is written by a read before it is used.
    const bool first = blocks_.empty();
    const size_t capacity = first ? kFirstBlockSize : kLargeBlockSize;
    char* bytes = first ? static_cast<char*>(std::malloc(capacity))  // NOLINT(cppcoreguidelines-no-malloc)
                        : spare_blocks().take();
    if (bytes == nullptr) return nullptr;
    blocks_.push_back(Block{std::unique_ptr<char, FreeBlock>(bytes, FreeBlock{!first}), capacity, 0});
  }
  Block& last = blocks_.back();
  return last.bytes.get() + last.used;
}

size_t CapturedBytes::free_size() const {
  // The size of the block free_space() will add, when it must add one.
  if (needs_block()) return blocks_.empty() ? kFirstBlockSize : kLargeBlockSize;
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
