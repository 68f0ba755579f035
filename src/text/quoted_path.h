// A byte string shown in a message, quoted and escaped.
#pragma once

#include <string>
#include <string_view>

namespace zuv {

// `bytes` between double quotes. Within valid UTF-8, tab, carriage return,
// line feed and NUL become \t, \r, \n and \0; backslash and both quotes get a
// backslash; a character that is not printable, or that is a grapheme
// extender, becomes \u{hex}. Every byte that is not part of valid UTF-8
// becomes \xHH. The result is valid UTF-8, and the bytes can be read back
// from it.
std::string quoted_bytes(std::string_view bytes);

}  // namespace zuv
