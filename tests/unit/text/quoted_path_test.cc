#include "text/quoted_path.h"

#include <gtest/gtest.h>

#include "text/unicode_tables.h"

namespace zuv {
namespace {

TEST(QuotedPath, EscapesAsDocumented) {
  struct Case {
    std::string bytes;
    std::string quoted;
  };
  const Case cases[] = {
      {"/opt/vpn/zuv-vpnd", "\"/opt/vpn/zuv-vpnd\""},
      {"", "\"\""},
      {"\xFF", "\"\\xFF\""},
      {"a\tb\rc\nd", "\"a\\tb\\rc\\nd\""},
      {std::string("a\0b", 3), "\"a\\0b\""},
      {"back\\slash 'single' \"double\"", "\"back\\\\slash \\'single\\' \\\"double\\\"\""},
      {"e\xCC\x81", "\"e\\u{301}\""},             // combining acute: a grapheme extender
      {"zw\xE2\x80\x8Bsp", "\"zw\\u{200b}sp\""},  // U+200B is a format character
      {"\x1B[0m", "\"\\u{1b}[0m\""},              // a control character
      {"nb\xC2\xA0sp", "\"nb\\u{a0}sp\""},        // U+00A0, a space separator other than U+0020
      {"\xF3\xB0\x80\x80", "\"\\u{f0000}\""},     // private use
      {"\xF0\x9F\x98\x80 caf\xC3\xA9 \xE4\xB8\xAD", "\"\xF0\x9F\x98\x80 caf\xC3\xA9 \xE4\xB8\xAD\""},
      {"\xE2\x82", "\"\\xE2\\x82\""},           // a truncated sequence: each byte
      {"\xED\xA0\x80", "\"\\xED\\xA0\\x80\""},  // an encoded surrogate is not UTF-8
      {"/opt/v\xFF\t\"\xCC\x81\xE2\x80\x8B/zuv-vpnd", "\"/opt/v\\xFF\\t\\\"\\u{301}\\u{200b}/zuv-vpnd\""},
  };
  for (const Case& c : cases) EXPECT_EQ(quoted_bytes(c.bytes), c.quoted);
}

TEST(UnicodeTables, KnownProperties) {
  EXPECT_TRUE(is_printable(U' '));
  EXPECT_TRUE(is_printable(U'~'));
  EXPECT_FALSE(is_printable(0x7F));
  EXPECT_FALSE(is_printable(0x3000));  // ideographic space (Zs)
  EXPECT_FALSE(is_printable(0x2028));  // line separator (Zl)
  EXPECT_FALSE(is_printable(0x0378));  // unassigned
  EXPECT_FALSE(is_printable(0xD800));  // surrogate
  EXPECT_TRUE(is_printable(0x4E00));   // inside a CJK range given by its first and last
  EXPECT_TRUE(is_printable(0x1FAF8));  // added in Unicode 15.0
  EXPECT_FALSE(is_printable(0x10FFFF));
  EXPECT_TRUE(is_grapheme_extend(0x0301));
  EXPECT_TRUE(is_grapheme_extend(0x200C));
  EXPECT_TRUE(is_grapheme_extend(0xE0100));
  EXPECT_FALSE(is_grapheme_extend(U'a'));
}

}  // namespace
}  // namespace zuv
