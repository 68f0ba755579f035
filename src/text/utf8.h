// UTF-8 helpers for byte strings that come from outside (arguments, paths).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zuv {

bool is_valid_utf8(std::string_view bytes);

// Length of the valid UTF-8 sequence at the start of `bytes`, or 0 when the
// bytes there do not begin one. `*code_point` receives its value.
size_t decode_utf8(std::string_view bytes, char32_t* code_point);

// Length of the invalid sequence at the start of `bytes` (the maximal prefix
// of a well-formed sequence, at least one byte). Only for bytes where
// decode_utf8 returned 0.
size_t invalid_utf8_length(std::string_view bytes);

// `bytes` with every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The code points of `bytes`, invalid sequences as U+FFFD.
std::u32string utf8_code_points(std::string_view bytes);

void append_utf8(std::string& out, char32_t code_point);

}  // namespace zuv
