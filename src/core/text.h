// Text helpers: UTF-8 checks and decoding, the Unicode White_Space trim, cuts counted in code
// points, and the standard text of HTTP status codes.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace velkor {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Decodes leniently: every maximal invalid subsequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Removes leading and trailing characters with the Unicode White_Space property.
std::string_view trim_unicode(std::string_view text);
bool is_unicode_space(char32_t c);

// Number of code points in valid UTF-8 text.
std::size_t count_code_points(std::string_view text);

// The first `n` code points of valid UTF-8 text (the whole text when it is shorter).
std::string_view take_code_points(std::string_view text, std::size_t n);

// "404 Not Found"; a code without a standard reason phrase gives "599 <unknown status code>".
std::string http_status_text(long code);

// True when the bytes hold a control character: C0, DEL, or C1 (U+0080..U+009F, C2 80..C2 9F).
bool has_control_character(std::string_view text);

// Equal but for the case of ASCII letters.
bool ascii_iequals(std::string_view a, std::string_view b);

// Replaces every occurrence of "{}" in order with the given arguments (failure texts).
std::string format_text(std::string_view pattern, std::string_view a);
std::string format_text(std::string_view pattern, std::string_view a, std::string_view b);

}  // namespace velkor
