#include "util/unicode.hpp"

#include <gtest/gtest.h>

namespace tembrel::util {
namespace {

TEST(Unicode, WhiteSpaceIsExactlyTheTwentyFiveCodePoints) {
  int count = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) count += is_unicode_white_space(c) ? 1 : 0;
  EXPECT_EQ(count, 25);
  for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000',
                     U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'})
    EXPECT_TRUE(is_unicode_white_space(c)) << static_cast<std::uint32_t>(c);
  // Look-alikes that are not White_Space.
  for (char32_t c : {U'\u200B', U'\u180E', U'\uFEFF', U'\u0000', U'\u001C'})
    EXPECT_FALSE(is_unicode_white_space(c)) << static_cast<std::uint32_t>(c);
}

TEST(Unicode, Trim) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"  a b  ", "a b"},
      {"\t\r\n x \n", "x"},
      {"\xC2\xA0name\xE3\x80\x80", "name"},           // NBSP, ideographic space
      {"\xE2\x80\xA8\xC2\x85mid\xE2\x80\x89", "mid"},  // U+2028, U+0085, thin space
      {"\xE2\x80\x8Bzero-width\xE2\x80\x8B", "\xE2\x80\x8Bzero-width\xE2\x80\x8B"},
      {"   ", ""},
      {"", ""},
      {"\xFF x \xFF", "\xFF x \xFF"},  // invalid bytes stay
      {"x\xC2", "x\xC2"},              // truncated sequence at the end is not white space
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode(c.in), c.out) << c.in;
}

TEST(Unicode, Validity) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"plain", true},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
      {"\xEF\xBF\xBD", true},  // a real replacement character
      {"\xC3", false},
      {"\xC0\xAF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF8\x88\x80\x80\x80", false},
      {"\x80", false},
      {"a\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
}

TEST(Unicode, ReplacementOfIllFormedSequences) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"ok", "ok"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      // A truncated three-byte sequence is one maximal subpart: one replacement.
      {"\xE2\x82", "\xEF\xBF\xBD"},
      {"\xE2\x82" "x", "\xEF\xBF\xBD" "x"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // over-long encoding
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      // Latin-1 text: each byte on its own.
      {"caf\xE9!", "caf\xEF\xBF\xBD!"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_valid_utf8(c.in), c.out) << ::testing::PrintToString(c.in);
  EXPECT_TRUE(is_valid_utf8(to_valid_utf8("\xED\xA0\x80\xC0\xAF")));
}

TEST(Unicode, CountsAndCuts) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600: one scalar, two UTF-16 units
  const std::string text = "ab" + emoji + "c\xC3\xA9";
  EXPECT_EQ(count_scalars(text), 5u);
  EXPECT_EQ(utf16_length(text), 6u);

  struct Case {
    std::size_t units;
    std::string out;
  };
  const Case cases[] = {
      {0, ""},
      {2, "ab"},
      {3, "ab"},  // only one unit left: the emoji is left out whole
      {4, "ab" + emoji},
      {5, "ab" + emoji + "c"},
      {6, text},
      {100, text},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate_utf16(text, c.units), c.out) << c.units;

  EXPECT_EQ(truncate_scalars(text, 3), "ab" + emoji);
  EXPECT_EQ(truncate_scalars(text, 0), "");
  EXPECT_EQ(truncate_scalars(text, 9), text);
}

}  // namespace
}  // namespace tembrel::util
