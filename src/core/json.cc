/*
 * Parses JSON text into nlohmann values within a nesting limit of kJsonDepthLimit, and writes
 * values and strings back out without throwing. Strict parses run the library's reader through
 * DepthLimitedBuilder, and any library exception is turned into a failure text by describe, which
 * ends with a line and a column. The lenient parse first passes the text through
 * sanitize_json_text and then parses strictly. On output, append_escaped copies long plain runs
 * whole, using json_plain_run_end to find them; text that is not valid UTF-8 is handed to the
 * library, which writes U+FFFD in its place.
 */
#include "core/json.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/text.h"

namespace velkor {
namespace {

// "parse error at line 1, column 2: syntax error while parsing value - invalid literal; last read: 'x'"
// becomes "syntax error while parsing value - invalid literal; last read: 'x' at line 1 column 2".
std::string describe(const nlohmann::json::exception& e, std::string_view text) {
  std::string what = e.what();
  // strip the library's "[json.exception.parse_error.101] " prefix
  if (auto p = what.find("] "); what.rfind("[json.exception", 0) == 0 && p != std::string::npos)
    what = what.substr(p + 2);
  std::string line_col;
  if (auto* pe = dynamic_cast<const nlohmann::json::parse_error*>(&e)) {
    // byte offset -> line and column
    std::size_t pos = pe->byte == 0 ? 0 : pe->byte - 1;
    std::size_t line = 1, col = 0;
    for (std::size_t i = 0; i < text.size() && i <= pos; ++i) {
      if (text[i] == '\n') { ++line; col = 0; } else { ++col; }
    }
    line_col = " at line " + std::to_string(line) + " column " + std::to_string(col);
    // The library's own "parse error at line …, column …: " lead is cut off, since the computed
    // position is appended instead.
    if (auto p = what.find(": "); what.rfind("parse error", 0) == 0 && p != std::string::npos)
      what = what.substr(p + 2);
  }
  return what + line_col;
}

// Where the first bracket beyond `limit` levels stands, or npos.
std::size_t nesting_overflow_at(std::string_view text, std::size_t limit) {
  // Brackets inside strings are not counted. A backslash skips the next byte, so an escaped quote
  // does not end the string. A closing bracket at depth 0 is ignored. With limit 1, "[[1]]"
  // returns 1.
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::string_view::npos;
}

std::string too_deep_text(std::string_view text) {
  // Only called after a refusal, so the scan finds the bracket the builder refused. The column
  // counts that bracket itself: the 513th "[" on a single line is column 513.
  std::size_t at = nesting_overflow_at(text, kJsonDepthLimit);
  std::size_t line = 1, col = 0;
  for (std::size_t i = 0; i < text.size() && i <= at; ++i) {
    if (text[i] == '\n') { ++line; col = 0; } else { ++col; }
  }
  return std::string(kJsonTooDeepText) + " at line " + std::to_string(line) + " column " + std::to_string(col);
}

// The library's own tree builder, stopped at the first array or object beyond the depth limit.
template <class J>
class DepthLimitedBuilder : public nlohmann::detail::json_sax_dom_parser<J> {
  using Base = nlohmann::detail::json_sax_dom_parser<J>;

 public:
  // Exceptions are on, so every syntax fault throws and reaches describe; returning false is
  // reserved for the depth refusal.
  explicit DepthLimitedBuilder(J& root) : Base(root, /*allow_exceptions=*/true) {}
  // depth_ is raised before the test, so the first container past the limit is refused before the
  // base builder creates it, and parsing stops there.
  bool start_object(std::size_t n) { return ++depth_ <= kJsonDepthLimit && Base::start_object(n); }
  bool start_array(std::size_t n) { return ++depth_ <= kJsonDepthLimit && Base::start_array(n); }
  bool end_object() { return --depth_, Base::end_object(); }
  bool end_array() { return --depth_, Base::end_array(); }
  bool too_deep() const { return depth_ > kJsonDepthLimit; }

 private:
  std::size_t depth_ = 0;
};

template <class J>
Result<J> parse_as(std::string_view text) {
  try {
    J result;
    DepthLimitedBuilder<J> builder(result);
    // A false return here can only come from the builder's depth refusal; syntax faults throw
    // instead.
    if (!J::sax_parse(text.begin(), text.end(), &builder)) return fail(too_deep_text(text));
    return result;
  } catch (const nlohmann::json::exception& e) {
    return fail(describe(e, text));
  }
}

// Reads four hex digits of either case starting at `at`. It fails when fewer than four bytes
// remain or any of them is not hex.
bool hex4(std::string_view s, std::size_t at, unsigned& out) {
  if (at + 4 > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    char c = s[i];
    out <<= 4;
    if (c >= '0' && c <= '9') out |= unsigned(c - '0');
    else if (c >= 'a' && c <= 'f') out |= unsigned(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') out |= unsigned(c - 'A' + 10);
    else return false;
  }
  return true;
}

}  // namespace

std::string sanitize_json_text(std::string_view raw) {
  // Invalid UTF-8 is replaced first, so the loop below only has to deal with surrogate escapes.
  std::string text = utf8_lossy(raw);
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Bytes outside strings are copied unchanged; only a quote switches into string mode.
    if (!in_string) {
      if (c == '"') in_string = true;
      out += c;
      continue;
    }
    if (c == '"') { in_string = false; out += c; continue; }
    if (c != '\\') { out += c; continue; }
    // A backslash as the last byte is copied alone.
    if (i + 1 >= text.size()) { out += c; continue; }
    char e = text[i + 1];
    unsigned u;
    if (e != 'u' || !hex4(text, i + 2, u)) {  // ordinary escape: copy both characters
      out += c;
      out += e;
      ++i;
      continue;
    }
    if (u >= 0xD800 && u <= 0xDBFF) {
      unsigned lo;
      if (i + 12 <= text.size() && text[i + 6] == '\\' && text[i + 7] == 'u' && hex4(text, i + 8, lo) &&
          lo >= 0xDC00 && lo <= 0xDFFF) {
        out.append(text, i, 12);
        i += 11;
      } else {
        out += "\\uFFFD";
        i += 5;
      }
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      out += "\\uFFFD";
      i += 5;
    } else {
      out.append(text, i, 6);
      i += 5;
    }
  }
  return out;
}

bool json_nesting_exceeds(std::string_view text, std::size_t limit) {
  return nesting_overflow_at(text, limit) != std::string_view::npos;
}

Result<Json> parse_json(std::string_view text) { return parse_as<Json>(text); }
Result<OrderedJson> parse_ordered_json(std::string_view text) { return parse_as<OrderedJson>(text); }

// Positions in a failure text count bytes of the cleaned text, not of the raw one.
Result<Json> parse_json_lenient(std::string_view text) {
  std::string clean = sanitize_json_text(text);
  return parse_as<Json>(clean);
}

Result<Json> parse_json_watched(std::string_view text, const Json::parser_callback_t& watch) {
  // The callback parser cannot use DepthLimitedBuilder, so nesting is checked by a scan before
  // parsing begins.
  if (json_nesting_exceeds(text)) return fail(too_deep_text(text));
  try {
    return Json::parse(text.begin(), text.end(), watch);
  } catch (const nlohmann::json::exception& e) {
    return fail(describe(e, text));
  }
}

std::size_t json_plain_run_end(std::string_view text, std::size_t from) {
  const char* p = text.data() + from;
  const char* end = text.data() + text.size();
#if defined(__SSE2__)
  // sixteen bytes at a time while none is a quote, a backslash or a control character
  const __m128i quote = _mm_set1_epi8('"'), slash = _mm_set1_epi8('\\'), ctl = _mm_set1_epi8(0x1F);
  // A byte is a control character exactly when max(v, 0x1F) equals 0x1F (unsigned). The lowest set
  // mask bit gives the first hit: for "ab\"…" that is 2.
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash)),
                               _mm_cmpeq_epi8(_mm_max_epu8(v, ctl), ctl));
    if (int mask = _mm_movemask_epi8(hit)) return static_cast<std::size_t>(p - text.data()) + __builtin_ctz(mask);
    p += 16;
  }
#else
  // eight bytes at a time while none is a quote, a backslash or a control character
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    std::uint64_t quote = w ^ (ones * '"'), slash = w ^ (ones * '\\');
    // Each term sets a byte's high bit only when the byte is a quote, a backslash or below 0x20,
    // so bytes of 0x80 and above never count as hits. A hit only tells that one of these eight
    // bytes matches; the byte loop below finds which.
    std::uint64_t hits = ((quote - ones) & ~quote) | ((slash - ones) & ~slash) | ((w - ones * 0x20) & ~w);
    if (hits & highs) break;
    p += 8;
  }
#endif
  while (p < end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20) ++p;
  return static_cast<std::size_t>(p - text.data());
}

namespace {

// Appends the escaped form of `text`, known to be valid UTF-8, without quotes: written through a
// pointer into room made ahead (the text's length and an eighth more for escapes, grown when the
// escapes need more), then cut to what was written.
void append_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t start = out.size();
  // Room is made for the text plus an eighth for escapes and 16 spare bytes; unused room is cut
  // off at the end.
  out.resize(start + text.size() + text.size() / 8 + 16);
  char* w = out.data() + start;
  auto room = [&](std::size_t need) {
    auto used = static_cast<std::size_t>(w - out.data());
    // Growing may move the buffer, so w is set again from its offset.
    if (out.size() - used < need) {
      out.resize((out.size() + need) * 3 / 2);
      w = out.data() + used;
    }
  };
  for (std::size_t p = 0; p < text.size();) {
    std::size_t run_end = json_plain_run_end(text, p);
    room(run_end - p + 8);
    std::memcpy(w, text.data() + p, run_end - p);
    w += run_end - p;
    if (run_end == text.size()) break;
    auto c = static_cast<unsigned char>(text[run_end]);
    p = run_end + 1;
    *w++ = '\\';
    switch (c) {
      case '"': *w++ = '"'; break;
      case '\\': *w++ = '\\'; break;
      case '\b': *w++ = 'b'; break;
      case '\f': *w++ = 'f'; break;
      case '\n': *w++ = 'n'; break;
      case '\r': *w++ = 'r'; break;
      case '\t': *w++ = 't'; break;
      default:
        *w++ = 'u';
        *w++ = '0';
        *w++ = '0';
        *w++ = kHex[c >> 4];
        *w++ = kHex[c & 15];
    }
  }
  out.resize(static_cast<std::size_t>(w - out.data()));
}

std::string replaced_literal(std::string_view text) {
  // With the replace handler, the library writes invalid UTF-8 as U+FFFD instead of throwing.
  return Json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  if (!is_valid_utf8(text)) {
    out += replaced_literal(text);
    return;
  }
  out += '"';
  append_escaped(out, text);
  out += '"';
}

void write_json_string(std::string_view text, const std::function<void(std::string_view)>& sink,
                       std::size_t piece) {
  if (!is_valid_utf8(text)) return sink(replaced_literal(text));
  // Escaping works byte by byte on ASCII only, so the text may be cut anywhere.
  piece = std::max<std::size_t>(piece, 1);
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size(); at += piece) {
    append_escaped(out, text.substr(at, piece));
    // Every piece but the last is sent as soon as it is escaped. The last one goes out together
    // with the closing quote, so an empty text is sent as a single "\"\"".
    if (at + piece < text.size()) {
      sink(out);
      out.clear();
    }
  }
  out += '"';
  sink(out);
}

std::string dump(const Json& value) {
  // Strings go through append_json_string so that a top-level string and the strings inside
  // containers are written the same way.
  if (value.is_string()) {
    std::string out;
    append_json_string(out, value.get_ref<const std::string&>());
    return out;
  }
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
std::string dump(const OrderedJson& value) {
  if (value.is_string()) {
    std::string out;
    append_json_string(out, value.get_ref<const std::string&>());
    return out;
  }
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace velkor
