#include "errors/backtrace.h"

#include <execinfo.h>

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

std::string capture_backtrace_if_enabled() {
  if (!backtrace_capture_enabled()) return {};
  void* frames[64];
  const int count = ::backtrace(frames, 64);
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
