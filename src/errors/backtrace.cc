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

namespace {

// The switches' decision, until prepare_backtrace_capture finds no room.
bool& capture_on() {
  static bool on = backtrace_switch_decides(std::getenv("ZUV_LIB_BACKTRACE"), std::getenv("ZUV_BACKTRACE"));
  return on;
}

constexpr int MAX_FRAMES = 64;
// The tool's deepest captures lie about 3 KiB below the frame where the
// room is measured (a failed launchctl start 3.0 KiB, the failed write of
// the job file 2.2 KiB); the reserve is more than twice that, and so covers
// every capture below install_service's frame too.
constexpr size_t STACK_RESERVE = size_t{8} << 10;

// What the first capture takes: the reserve, and the first backtrace()
// below it, which loads the unwinder (about 4.5 KiB measured on Linux),
// with a margin. (Without this check a crash came below 24 KiB of stack;
// with it, below 16 KiB.)
constexpr long FIRST_CAPTURE_ROOM = long{32} << 10;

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

bool backtrace_capture_enabled() {
  return capture_on();
}

void prepare_backtrace_capture(long stack_room) {
  if (!capture_on()) return;
  if (stack_room >= 0 && stack_room < FIRST_CAPTURE_ROOM) {
    capture_on() = false;
    return;
  }
  capture_below_reserve();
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
