#include "errors/backtrace.h"

#include <execinfo.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "text/text_format.h"
#include "text/utf8.h"

namespace zuv {

bool backtrace_switch_decides(const char* lib_value, const char* general_value) {
  const char* value = lib_value;
  if (value == nullptr || !is_valid_utf8(value)) value = general_value;
  return value != nullptr && std::string_view(value) != "0";
}

bool backtrace_capture_enabled() {
  static const bool enabled =
      backtrace_switch_decides(std::getenv("ZUV_LIB_BACKTRACE"), std::getenv("ZUV_BACKTRACE"));
  return enabled;
}

namespace {

constexpr int MAX_FRAMES = 64;
// More than twice as deep as the tool's deepest capture lies below the
// start-up frame (about 3 KiB, for the failed write of the job file), and
// so below install_service's.
constexpr size_t STACK_RESERVE = size_t{8} << 10;

// The first capture, with STACK_RESERVE bytes of stack held below the
// caller's frame. The stack that it reaches stays mapped, so every later
// capture, at most that much deeper, finds its room.
[[gnu::noinline]] void capture_below_reserve() {
  char reserve[STACK_RESERVE];
  // The reserve must stay in the frame though nothing reads it.
  asm volatile("" : : "r"(reserve) : "memory");
  void* frames[MAX_FRAMES];
  const int count = ::backtrace(frames, MAX_FRAMES);
  std::free(::backtrace_symbols(frames, count));  // NOLINT(cppcoreguidelines-no-malloc): allocated by malloc
}

}  // namespace

void prepare_backtrace_capture() {
  if (backtrace_capture_enabled()) capture_below_reserve();
}

std::string capture_backtrace_if_enabled() {
  if (!backtrace_capture_enabled()) return {};
  void* frames[MAX_FRAMES];
  const int count = ::backtrace(frames, MAX_FRAMES);
  std::string out;
  char** symbols = ::backtrace_symbols(frames, count);
  for (int i = 0; i < count; ++i) {
    out += right_aligned(std::to_string(i), 4) + ": ";
    if (symbols != nullptr) {
      out += symbols[i];
    } else {
      // An address shown as a number.
      // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
      out += "0x" + to_hex(reinterpret_cast<uintptr_t>(frames[i]), false);
    }
    out += '\n';
  }
  std::free(symbols);  // NOLINT(cppcoreguidelines-no-malloc): backtrace_symbols allocates with malloc
  return out;
}

}  // namespace zuv
