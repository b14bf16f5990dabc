/*
 * Byte-level text helpers over string_view. lead_byte holds the well-formed ranges for a UTF-8
 * first and second byte. valid_seq checks one sequence against them, invalid_len measures how much
 * of a broken sequence to replace, and decode_at turns a checked sequence into a code point.
 * utf8_lossy and trim_unicode walk text with these. The code point counters look only at whether a
 * byte is a continuation byte (10xxxxxx). HTTP reason phrases, a control character test, ASCII
 * case folding and "{}" substitution complete the set.
 */
#include "core/text.h"

#include <cstdint>
#include <cstring>

#include <simdjson.h>

namespace velkor {
namespace {

// For a byte that starts a multi-byte UTF-8 sequence: the sequence's length and the range of its
// second byte. False for any other byte.
bool lead_byte(unsigned char c, std::size_t& n, unsigned char& lo, unsigned char& hi) {
  // The second byte's range is narrowed: E0 needs A0–BF (no overlongs), ED needs 80–9F (no
  // surrogates), F0 needs 90–BF, and F4 needs 80–8F (no code point above U+10FFFF). C0, C1, F5–FF
  // and continuation bytes are not lead bytes.
  lo = 0x80;
  hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c == 0xE0) { n = 3; lo = 0xA0; }
  else if (c >= 0xE1 && c <= 0xEC) n = 3;
  else if (c == 0xED) { n = 3; hi = 0x9F; }
  else if (c >= 0xEE && c <= 0xEF) n = 3;
  else if (c == 0xF0) { n = 4; lo = 0x90; }
  else if (c >= 0xF1 && c <= 0xF3) n = 4;
  else if (c == 0xF4) { n = 4; hi = 0x8F; }
  else return false;
  return true;
}

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not valid there.
std::size_t valid_seq(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  unsigned char lo = 0, hi = 0;
  if (!lead_byte(c, n, lo, hi)) return 0;
  // Only the second byte has a lead-specific range; every later byte just needs the 10xxxxxx form.
  // Example: E2 82 AC gives 3.
  if (i + 1 >= s.size() || b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (i + k >= s.size() || (b(i + k) & 0xC0) != 0x80) return 0;
  return n;
}

// Length of the maximal prefix of an invalid sequence at s[i] (at least 1), per the
// "substitution of maximal subparts" practice.
std::size_t invalid_len(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  std::size_t n = 0;
  unsigned char lo = 0, hi = 0;
  if (!lead_byte(b(i), n, lo, hi)) return 1;
  // Worked example: for E2 82 41 the lead and 82 fit and 41 is no continuation, so 2 bytes become
  // one U+FFFD and 'A' is kept. For ED A0 80, A0 is above hi 9F, so ED alone is replaced, and A0
  // and 80 are then replaced one each: three U+FFFD.
  std::size_t k = 1;
  if (i + k < s.size() && b(i + k) >= lo && b(i + k) <= hi) {
    ++k;
    while (k < n && i + k < s.size() && (b(i + k) & 0xC0) == 0x80) ++k;
  }
  return k;
}

// n must come from valid_seq. Example: C3 A9 with n 2 gives (0x03 << 6) | 0x29 = 0xE9.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t n) {
  auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[k])); };
  switch (n) {
    case 1: return b(i);
    case 2: return ((b(i) & 0x1F) << 6) | (b(i + 1) & 0x3F);
    case 3: return ((b(i) & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    default:
      return ((b(i) & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
  }
}

}  // namespace

// simdjson's validator reads the text many bytes at a time (long answers are megabytes of CJK).
bool is_valid_utf8(std::string_view s) { return simdjson::validate_utf8(s.data(), s.size()); }

std::string utf8_lossy(std::string_view s) {
  // Valid text is copied whole. The reserve is only a lower bound, since each replacement writes 3
  // bytes.
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = valid_seq(s, i);
    if (n) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      // U+FFFD encoded in UTF-8.
      out += "\xEF\xBF\xBD";
      i += invalid_len(s, i);
    }
  }
  return out;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Returns a view into the argument, so the caller's text must outlive it. The forward scan stops
// at the first invalid byte as well as at the first non-space.
std::string_view trim_unicode(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t n = valid_seq(s, start);
    if (n == 0 || !is_unicode_space(decode_at(s, start, n))) break;
    start += n;
  }
  // From the end backwards, one code point at a time: a character that is not white space, or a
  // byte that is no whole character, ends the trim.
  std::size_t end = s.size();
  while (end > start) {
    std::size_t j = end - 1;
    while (j > start && end - j < 4 && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80) --j;
    std::size_t n = valid_seq(s, j);
    // When the sequence at j is invalid or does not end exactly at end, the tail is no whole
    // character and the trim stops.
    if (n != end - j || !is_unicode_space(decode_at(s, j, n))) break;
    end = j;
  }
  return s.substr(start, end - start);
}

// Counts every byte that is not a continuation byte. Example: "é" (C3 A9) counts 1.
std::size_t count_code_points(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Cuts just before the lead byte of code point n + 1. Example: "aéb" with n 2 gives "aé" (3
// bytes), and n 0 gives an empty view.
std::string_view take_code_points(std::string_view s, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (seen == n) return s.substr(0, i);
      ++seen;
    }
  }
  return s;
}

// Any code not listed, negatives included, gives the number followed by "<unknown status code>".
std::string http_status_text(long code) {
  const char* reason = nullptr;
  switch (code) {
    case 100: reason = "Continue"; break;
    case 101: reason = "Switching Protocols"; break;
    case 102: reason = "Processing"; break;
    case 200: reason = "OK"; break;
    case 201: reason = "Created"; break;
    case 202: reason = "Accepted"; break;
    case 203: reason = "Non Authoritative Information"; break;
    case 204: reason = "No Content"; break;
    case 205: reason = "Reset Content"; break;
    case 206: reason = "Partial Content"; break;
    case 207: reason = "Multi-Status"; break;
    case 208: reason = "Already Reported"; break;
    case 226: reason = "IM Used"; break;
    case 300: reason = "Multiple Choices"; break;
    case 301: reason = "Moved Permanently"; break;
    case 302: reason = "Found"; break;
    case 303: reason = "See Other"; break;
    case 304: reason = "Not Modified"; break;
    case 305: reason = "Use Proxy"; break;
    case 307: reason = "Temporary Redirect"; break;
    case 308: reason = "Permanent Redirect"; break;
    case 400: reason = "Bad Request"; break;
    case 401: reason = "Unauthorized"; break;
    case 402: reason = "Payment Required"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 405: reason = "Method Not Allowed"; break;
    case 406: reason = "Not Acceptable"; break;
    case 407: reason = "Proxy Authentication Required"; break;
    case 408: reason = "Request Timeout"; break;
    case 409: reason = "Conflict"; break;
    case 410: reason = "Gone"; break;
    case 411: reason = "Length Required"; break;
    case 412: reason = "Precondition Failed"; break;
    case 413: reason = "Payload Too Large"; break;
    case 414: reason = "URI Too Long"; break;
    case 415: reason = "Unsupported Media Type"; break;
    case 416: reason = "Range Not Satisfiable"; break;
    case 417: reason = "Expectation Failed"; break;
    case 418: reason = "I'm a teapot"; break;
    case 421: reason = "Misdirected Request"; break;
    case 422: reason = "Unprocessable Entity"; break;
    case 423: reason = "Locked"; break;
    case 424: reason = "Failed Dependency"; break;
    case 426: reason = "Upgrade Required"; break;
    case 428: reason = "Precondition Required"; break;
    case 429: reason = "Too Many Requests"; break;
    case 431: reason = "Request Header Fields Too Large"; break;
    case 451: reason = "Unavailable For Legal Reasons"; break;
    case 500: reason = "Internal Server Error"; break;
    case 501: reason = "Not Implemented"; break;
    case 502: reason = "Bad Gateway"; break;
    case 503: reason = "Service Unavailable"; break;
    case 504: reason = "Gateway Timeout"; break;
    case 505: reason = "HTTP Version Not Supported"; break;
    case 506: reason = "Variant Also Negotiates"; break;
    case 507: reason = "Insufficient Storage"; break;
    case 508: reason = "Loop Detected"; break;
    case 510: reason = "Not Extended"; break;
    case 511: reason = "Network Authentication Required"; break;
    default: break;
  }
  return std::to_string(code) + " " + (reason ? reason : "<unknown status code>");
}

// Works on bytes, so tab, newline and carriage return count too. C1 is found as C2 followed by
// 80–9F; a C2 in the last byte is not counted.
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// Only A–Z are folded. All other bytes, non-ASCII included, must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Only the first "{}" is replaced; any later ones stay in the text.
std::string format_text(std::string_view pattern, std::string_view a) {
  std::string out(pattern);
  if (auto p = out.find("{}"); p != std::string::npos) out.replace(p, 2, a);
  return out;
}

std::string format_text(std::string_view pattern, std::string_view a, std::string_view b) {
  std::string out(pattern);
  if (auto p = out.find("{}"); p != std::string::npos) {
    out.replace(p, 2, a);
    // The second search starts after the inserted a, so a "{}" inside a is not taken. Example: "x
    // {} y {}" with a "{}" and b "B" gives "x {} y B".
    if (auto q = out.find("{}", p + a.size()); q != std::string::npos) out.replace(q, 2, b);
  }
  return out;
}

}  // namespace velkor
