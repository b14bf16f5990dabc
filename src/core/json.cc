#include "core/json.h"

#include <cstdint>
#include <cstring>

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
    if (auto p = what.find(": "); what.rfind("parse error", 0) == 0 && p != std::string::npos)
      what = what.substr(p + 2);
  }
  return what + line_col;
}

// Where the first bracket beyond `limit` levels stands, or npos.
std::size_t nesting_overflow_at(std::string_view text, std::size_t limit) {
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
  explicit DepthLimitedBuilder(J& root) : Base(root, /*allow_exceptions=*/true) {}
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
    if (!J::sax_parse(text.begin(), text.end(), &builder)) return fail(too_deep_text(text));
    return result;
  } catch (const nlohmann::json::exception& e) {
    return fail(describe(e, text));
  }
}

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
  std::string text = utf8_lossy(raw);
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (!in_string) {
      if (c == '"') in_string = true;
      out += c;
      continue;
    }
    if (c == '"') { in_string = false; out += c; continue; }
    if (c != '\\') { out += c; continue; }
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

Result<Json> parse_json_lenient(std::string_view text) {
  std::string clean = sanitize_json_text(text);
  return parse_as<Json>(clean);
}

Result<Json> parse_json_watched(std::string_view text, const Json::parser_callback_t& watch) {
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
  // eight bytes at a time while none is a quote, a backslash or a control character
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    std::uint64_t quote = w ^ (ones * '"'), slash = w ^ (ones * '\\');
    std::uint64_t hits = ((quote - ones) & ~quote) | ((slash - ones) & ~slash) | ((w - ones * 0x20) & ~w);
    if (hits & highs) break;
    p += 8;
  }
  while (p < end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20) ++p;
  return static_cast<std::size_t>(p - text.data());
}

void append_json_string(std::string& out, std::string_view text) {
  if (!is_valid_utf8(text)) {
    out += Json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const char* run = p;
    p = text.data() + json_plain_run_end(text, static_cast<std::size_t>(p - text.data()));
    out.append(run, static_cast<std::size_t>(p - run));
    if (p == end) break;
    unsigned char c = static_cast<unsigned char>(*p++);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
  }
  out += '"';
}

std::string dump(const Json& value) {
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
