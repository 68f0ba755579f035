// Small number formatting for messages, without printf.
#pragma once

#include <cstdint>
#include <string>

namespace zuv {

// `value` in hexadecimal, without leading zeros but padded with zeros to at
// least `min_digits`, in upper or lower case.
std::string to_hex(uint64_t value, bool upper_case, int min_digits = 1);

// `text` right-aligned in a field of `width` characters, padded with spaces.
std::string right_aligned(const std::string& text, size_t width);

}  // namespace zuv
