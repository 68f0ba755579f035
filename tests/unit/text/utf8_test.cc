/*
 * Pins down which byte sequences count as UTF-8 and what becomes of those that do not. The same
 * validity check is held against two renderings: utf8_lossy, which puts U+FFFD in place of bad
 * input, and quoted_bytes, which spells bad bytes out. Each test walks a table of literal byte
 * strings, so a new edge case is one more row.
 */
#include "text/utf8.h"

#include <gtest/gtest.h>

#include "text/quoted_path.h"

namespace zuv {
namespace {

TEST(Utf8, LossyReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  // One replacement covers the longest prefix that could still have become a character. E2 82
  // lacks just its last byte, so it gives one; after ED the second byte may be at most 9F, so in
  // ED A0 80 each byte fails alone and gives three. The literal before "b" is split because a hex
  // escape would take the b as another digit.
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xFF", r},
      {"a\xFF\xFE"
       "b",
       "a" + r + r + "b"},
      {"\xE2\x82", r},  // truncated three-byte sequence: one replacement
      {"\xE2\x82x", r + "x"},
      {"\xC0\x80", r + r},                  // overlong: each byte
      {"\xED\xA0\x80", r + r + r},          // surrogate: each byte
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_lossy(c.input), c.expected);
    // Valid input comes back unchanged and each invalid row gains a replacement, so comparing
    // input with expected yields the validity without a separate column.
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected);
  }
}

TEST(Utf8, WellFormedOnlyAsTheStandardsTableAllows) {
  // The edges of each row of the table of well-formed byte sequences, and
  // every ill-formed class around them. The quoted form gives each byte of
  // an ill-formed sequence as \xNN, so it reads back to the same bytes.
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
    std::string quoted;
  };
  const Case cases[] = {
      {"U+007F, the last one-byte form", "\x7F", true, "\"\\u{7f}\""},
      {"U+0080, the first two-byte form", "\xC2\x80", true, "\"\\u{80}\""},
      {"U+07FF", "\xDF\xBF", true, "\"\xDF\xBF\""},
      {"U+0800, the first three-byte form", "\xE0\xA0\x80", true, "\"\xE0\xA0\x80\""},
      {"U+D7FF, below the surrogates", "\xED\x9F\xBF", true, "\"\\u{d7ff}\""},
      {"U+E000, above the surrogates", "\xEE\x80\x80", true, "\"\\u{e000}\""},
      {"U+FFFD", "\xEF\xBF\xBD", true, "\"\xEF\xBF\xBD\""},
      {"U+10000, the first four-byte form", "\xF0\x90\x80\x80", true, "\"\xF0\x90\x80\x80\""},
      {"U+10FFFF, the last", "\xF4\x8F\xBF\xBF", true, "\"\\u{10ffff}\""},
      {"overlong two-byte, C0", "\xC0\x80", false, "\"\\xC0\\x80\""},
      {"overlong two-byte, C1", "\xC1\xBF", false, "\"\\xC1\\xBF\""},
      {"overlong three-byte", "\xE0\x80\x80", false, "\"\\xE0\\x80\\x80\""},
      {"overlong three-byte, highest", "\xE0\x9F\xBF", false, "\"\\xE0\\x9F\\xBF\""},
      {"overlong four-byte", "\xF0\x80\x80\x80", false, "\"\\xF0\\x80\\x80\\x80\""},
      {"overlong four-byte, highest", "\xF0\x8F\xBF\xBF", false, "\"\\xF0\\x8F\\xBF\\xBF\""},
      {"first surrogate", "\xED\xA0\x80", false, "\"\\xED\\xA0\\x80\""},
      {"last surrogate", "\xED\xBF\xBF", false, "\"\\xED\\xBF\\xBF\""},
      {"U+110000", "\xF4\x90\x80\x80", false, "\"\\xF4\\x90\\x80\\x80\""},
      {"lead byte F5", "\xF5\x80\x80\x80", false, "\"\\xF5\\x80\\x80\\x80\""},
      {"lead byte FF", "\xFF", false, "\"\\xFF\""},
      {"five-byte form", "\xF8\x88\x80\x80\x80", false, "\"\\xF8\\x88\\x80\\x80\\x80\""},
      {"truncated two-byte", "a\xC2", false, "\"a\\xC2\""},
      {"truncated three-byte", "\xE1\x80z", false, "\"\\xE1\\x80z\""},
      {"truncated four-byte", "\xF1\x80\x80", false, "\"\\xF1\\x80\\x80\""},
      {"stray continuation byte", "\x80", false, "\"\\x80\""},
      {"continuation byte after a whole sequence", "\xC3\xA9\xBF", false, "\"\xC3\xA9\\xBF\""},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, since the raw bytes would be hard to read there.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    EXPECT_EQ(quoted_bytes(c.bytes), c.quoted);
  }
}

}  // namespace
}  // namespace zuv
