/*
 * Decodes, checks and encodes UTF-8. decode_utf8 and invalid_utf8_length both rest on
 * well_formed_prefix, so they agree on where a sequence breaks off. The loops over a whole string
 * try the decoder first and, where they replace bad input, skip the length that
 * invalid_utf8_length gives; as this is at least 1, they always advance.
 */
#include "text/utf8.h"

namespace zuv {

namespace {

// Bounds for the second byte of a sequence, which depend on the first byte
// (this rules out overlong forms, surrogates and values above U+10FFFF).
bool second_byte_ok(unsigned char lead, unsigned char second) {
  // After E0, a second byte below A0 would encode a value under U+0800, which fits in two bytes;
  // after ED, one above 9F would reach the surrogates at U+D800.
  if (lead == 0xE0) return second >= 0xA0 && second <= 0xBF;
  if (lead == 0xED) return second >= 0x80 && second <= 0x9F;
  if (lead == 0xF0) return second >= 0x90 && second <= 0xBF;
  if (lead == 0xF4) return second >= 0x80 && second <= 0x8F;
  return second >= 0x80 && second <= 0xBF;
}

size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  // C0 and C1 could only begin overlong forms of ASCII, so they fall through to 0, as do
  // continuation bytes and F5 upwards.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// How many bytes at the start of `bytes` belong to a well-formed sequence
// (all of it when complete).
size_t well_formed_prefix(std::string_view bytes, size_t* needed) {
  // Reads the first byte without a check, so `bytes` must not be empty.
  const auto lead = static_cast<unsigned char>(bytes[0]);
  *needed = sequence_length(lead);
  if (*needed == 0) return 0;
  if (*needed == 1) return 1;
  size_t have = 1;
  while (have < *needed && have < bytes.size()) {
    const auto next = static_cast<unsigned char>(bytes[have]);
    const bool ok = have == 1 ? second_byte_ok(lead, next) : (next >= 0x80 && next <= 0xBF);
    if (!ok) break;
    ++have;
  }
  return have;
}

}  // namespace

size_t decode_utf8(std::string_view bytes, char32_t* code_point) {
  if (bytes.empty()) return 0;
  size_t needed = 0;
  const size_t have = well_formed_prefix(bytes, &needed);
  if (needed == 0 || have < needed) return 0;
  const auto lead = static_cast<unsigned char>(bytes[0]);
  // Indexed by sequence length, this keeps the lead byte's payload bits. For E2 82 AC the value
  // goes from 2 to 0x82 to 0x20AC.
  static constexpr unsigned char LEAD_MASK[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t value = lead & LEAD_MASK[needed];
  for (size_t i = 1; i < needed; ++i) {
    value = (value << 6) | (static_cast<unsigned char>(bytes[i]) & 0x3F);
  }
  *code_point = value;
  return needed;
}

size_t invalid_utf8_length(std::string_view bytes) {
  size_t needed = 0;
  const size_t have = well_formed_prefix(bytes, &needed);
  // A byte that can begin nothing, such as 80, counts as 1; E2 82 41 gives 2, so that the 41 is
  // still decoded as a character.
  return have == 0 ? 1 : have;
}

bool is_valid_utf8(std::string_view bytes) {
  char32_t ignored = 0;
  while (!bytes.empty()) {
    const size_t length = decode_utf8(bytes, &ignored);
    if (length == 0) return false;
    bytes.remove_prefix(length);
  }
  return true;
}

void append_utf8(std::string& out, char32_t c) {
  // The bounds are what 7, 11 and 16 payload bits can hold, so each value gets its shortest form.
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::u32string utf8_code_points(std::string_view bytes) {
  std::u32string out;
  while (!bytes.empty()) {
    char32_t c = 0;
    size_t length = decode_utf8(bytes, &c);
    if (length == 0) {
      c = 0xFFFD;
      length = invalid_utf8_length(bytes);
    }
    out += c;
    bytes.remove_prefix(length);
  }
  return out;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  for (char32_t c : utf8_code_points(bytes)) append_utf8(out, c);
  return out;
}

}  // namespace zuv
