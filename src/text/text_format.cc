/*
 * Formats by plain string building; text longer than the requested width or digit count is kept
 * whole.
 */
#include "text/text_format.h"

namespace zuv {

std::string to_hex(uint64_t value, bool upper_case, int min_digits) {
  const char* digits = upper_case ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string reversed;
  // Digits come lowest first, and the first pass runs even for 0; 10 with min_digits 2 collects
  // "a0", returned as "0a".
  do {
    reversed += digits[value % 16];
    value /= 16;
  } while (value != 0 || static_cast<int>(reversed.size()) < min_digits);
  return {reversed.rbegin(), reversed.rend()};
}

std::string right_aligned(const std::string& text, size_t width) {
  if (text.size() >= width) return text;
  return std::string(width - text.size(), ' ') + text;
}

}  // namespace zuv
