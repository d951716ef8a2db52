#pragma once
// UTF-8 text helpers.
#include <cstddef>
#include <string>
#include <string_view>

namespace tembrel::util {

// Whether the code point has the Unicode White_Space property (25 code points: TAB..CR,
// space, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_unicode_white_space(char32_t c);

// Removes leading and trailing White_Space. Invalid UTF-8 bytes are not white space.
std::string_view trim_unicode(std::string_view text);
std::string_view trim_unicode_start(std::string_view text);
std::string_view trim_unicode_end(std::string_view text);

// Whether the bytes are well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Replaces every ill-formed sequence with U+FFFD (one per maximal ill-formed subpart).
std::string to_valid_utf8(std::string_view bytes);

// Number of Unicode scalar values in valid UTF-8 text.
std::size_t count_scalars(std::string_view text);

// Length of the text in UTF-16 code units (scalars above U+FFFF count 2).
std::size_t utf16_length(std::string_view text);

// The longest prefix of valid UTF-8 text that holds at most max_units UTF-16 units and does not
// split a character (a scalar that needs two units is left out whole when only one is left).
std::string_view truncate_utf16(std::string_view text, std::size_t max_units);

// The longest prefix holding at most max_scalars scalars.
std::string_view truncate_scalars(std::string_view text, std::size_t max_scalars);

// Decodes one scalar at text[pos]; returns the scalar and advances pos. On an ill-formed sequence
// returns U+FFFD and advances past the maximal ill-formed subpart.
char32_t decode_utf8(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of c (a scalar value).
void append_utf8(std::string& out, char32_t c);

}  // namespace tembrel::util
