/*
 * Works through the bytes from the front, taking one decoded character or one invalid sequence per
 * round and appending its quoted form to a single string.
 */
#include "text/quoted_path.h"

#include "text/text_format.h"
#include "text/unicode_tables.h"
#include "text/utf8.h"

namespace zuv {

namespace {

void append_character(std::string& out, char32_t c) {
  switch (c) {
    case '\t': out += "\\t"; return;
    case '\r': out += "\\r"; return;
    case '\n': out += "\\n"; return;
    case '\0': out += "\\0"; return;
    case '\\':
    case '\'':
    case '"':
      out += '\\';
      out += static_cast<char>(c);
      return;
    default: break;
  }
  if (is_grapheme_extend(c) || !is_printable(c)) {
    out += "\\u{" + to_hex(c, false) + "}";
    return;
  }
  append_utf8(out, c);
}

}  // namespace

std::string quoted_bytes(std::string_view bytes) {
  std::string out = "\"";
  while (!bytes.empty()) {
    char32_t c = 0;
    const size_t length = decode_utf8(bytes, &c);
    if (length > 0) {
      append_character(out, c);
      bytes.remove_prefix(length);
      continue;
    }
    // A cut-off sequence gets one escape per byte: E2 82 becomes \xE2\x82.
    for (size_t i = 0, n = invalid_utf8_length(bytes); i < n; ++i) {
      out += "\\x" + to_hex(static_cast<unsigned char>(bytes[i]), true, 2);
    }
    bytes.remove_prefix(invalid_utf8_length(bytes));
  }
  out += '"';
  return out;
}

}  // namespace zuv
