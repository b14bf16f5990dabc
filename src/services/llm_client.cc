#include "services/llm_client.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "core/http.h"
#include "core/text.h"

namespace velkor::services {
namespace {

constexpr std::string_view kEmptyBaseText = "接口地址为空，请先在设置里配置接口地址";
constexpr std::string_view kBlankKeyText = "还没配 API Key，请在设置里填写";
constexpr std::string_view kTooLargeText = "接口回复超过 64 MiB，已停止读取";
constexpr std::uint64_t kChatMaxBody = 64ull << 20;
constexpr std::string_view kEmptyReplyText = "模型返回空内容，请检查模型名是否正确";
constexpr std::string_view kOnlyReasoningText =
    "EMPTY_CONTENT：模型只输出了思考过程、没给正文（多半是思考把输出额度吃光了）";

bool has_text(std::string_view s) { return !trim_unicode(s).empty(); }

struct Prepared {
  http::Request request;
  std::int64_t secs = 0;
};

// The shared first steps: the time limit, the base and key tests, the address, headers and body.
Result<Prepared> prepare(const ChatArgs& a, bool stream, ChatTiming timing) {
  Prepared p;
  p.secs = chat_timeout_secs(a.timeout_sec);
  std::string base = clean_base(a.base);
  if (base.empty()) return fail(std::string(kEmptyBaseText));
  if (!has_text(a.api_key)) return fail(std::string(kBlankKeyText));
  p.request.method = "POST";
  p.request.url = base + "/chat/completions";
  p.request.headers = {{"Authorization", "Bearer " + a.api_key}, {"Content-Type", "application/json"}};
  p.request.body = chat_request_body(a, stream);
  p.request.timeout = timing.second * p.secs;
  p.request.max_body = kChatMaxBody;
  p.request.should_stop = timing.abandoned;
  return p;
}

std::string no_head_text(const http::Error& e, std::int64_t secs) {
  if (e.timed_out)
    return "接口 " + std::to_string(secs) +
           " 秒都没返回。这场内容可能太长或模型在深度思考——去设置里把超时调大，或换个更快的模型";
  return "接口请求失败: " + e.text();
}

std::string status_text(long status, std::string_view body) {
  return "接口返回 HTTP " + http_status_text(status) + ": " + shorten_for_message(body);
}

// The value at a JSON Pointer when it is a JSON string, else the empty text. As the pointer rules
// go, "/choices/0" is the first element of an array or the member "0" of an object.
std::string string_at(const Json& v, const char* pointer) {
  const Json::json_pointer p(pointer);
  if (!v.contains(p)) return {};
  const Json& m = v.at(p);
  return m.is_string() ? m.get<std::string>() : std::string();
}

// The final choice between the answer text and the reasoning text.
Result<std::string> final_choice(std::string content, std::string reasoning, bool content_only, bool trim) {
  if (has_text(content)) {
    if (trim) return std::string(trim_unicode(content));
    return content;
  }
  if (!has_text(reasoning)) return fail(std::string(kEmptyReplyText));
  if (content_only) return fail(std::string(kOnlyReasoningText));
  if (trim) return std::string(trim_unicode(reasoning));
  return reasoning;
}

}  // namespace

std::int64_t chat_timeout_secs(std::optional<std::int64_t> timeout_sec) {
  if (!timeout_sec) return kLlmDefaultTimeoutSecs;
  return std::clamp(*timeout_sec, kLlmMinTimeoutSecs, kLlmMaxTimeoutSecs);
}

std::string shorten_for_message(std::string_view text) {
  std::string_view head = take_code_points(text, kShortenLimit);
  if (head.size() == text.size()) return std::string(text);
  return std::string(head) + "…";
}

std::string clean_base(std::string_view base) {
  std::string_view b = trim_unicode(base);
  while (!b.empty() && b.back() == '/') b.remove_suffix(1);
  return std::string(b);
}

std::string chat_request_body(const ChatArgs& a, bool stream) {
  Json body = {
      {"max_tokens", a.max_tokens},
      {"messages", Json::array({Json{{"content", a.system}, {"role", "system"}},
                                Json{{"content", a.user}, {"role", "user"}}})},
      {"model", a.model},
      {"stream", stream},
  };
  if (a.thinking && !a.thinking->is_null()) body["thinking"] = *a.thinking;
  return dump(body);
}

namespace {
struct WholeTexts {
  std::string content;
  std::string reasoning;
};
// The texts at "/choices/0/message/content" and ".../reasoning_content" (each when a JSON string),
// or the JSON reader's description of why the body does not parse. The answer text is usually
// decoded in place in `body`, which it then takes over; the reasoning text is left empty when the
// answer has text.
Result<WholeTexts> read_whole_reply(std::string& body);
}  // namespace

Result<std::string> llm_chat(const ChatArgs& args, ChatTiming timing) {
  auto p = prepare(args, false, timing);
  if (!p) return fail(p.error());
  auto reply = http::send(p->request);
  if (!reply && reply.error().stopped) return fail(std::string(kCallAbandonedText));
  if (!reply) return fail(no_head_text(reply.error(), p->secs));
  if (reply->stopped || (reply->body_error && reply->body_error->stopped)) return fail(std::string(kCallAbandonedText));
  if (reply->body_error && reply->body_error->too_large) return fail(std::string(kTooLargeText));
  // The body is taken over, not copied, when it is valid UTF-8 already.
  std::string text = is_valid_utf8(reply->body) ? std::move(reply->body) : reply->text();
  if (!reply->ok()) return fail(status_text(reply->status, text));
  auto texts = read_whole_reply(text);
  if (!texts) return fail("接口响应解析失败: " + texts.error());
  return final_choice(std::move(texts->content), std::move(texts->reasoning), args.content_only, false);
}

// --- streamed replies -------------------------------------------------------------------------

bool StreamParser::feed(std::string_view piece) {
  if (done_ || sink_error_) return false;
  // The lines that lie whole in this piece are checked as UTF-8 together: a valid text stays valid
  // when cut at its line feeds. The line that began in an earlier piece is checked on its own.
  bool whole_lines_valid = false;
  if (const void* first = std::memchr(piece.data(), '\n', piece.size())) {
    const char* from = buffer_.empty() ? piece.data() : static_cast<const char*>(first) + 1;
    const char* to = static_cast<const char*>(memrchr(piece.data(), '\n', piece.size()));
    whole_lines_valid = from >= to || is_valid_utf8(std::string_view(from, static_cast<std::size_t>(to - from)));
  }
  while (!piece.empty()) {
    const void* nl = std::memchr(piece.data(), '\n', piece.size());
    if (!nl) {
      buffer_.append(piece);
      return true;
    }
    std::size_t len = static_cast<std::size_t>(static_cast<const char*>(nl) - piece.data());
    if (buffer_.empty()) {
      handle_line(piece.substr(0, len), whole_lines_valid);
    } else {
      buffer_.append(piece.data(), len);
      handle_line(buffer_, false);  // reads the line only; the buffer keeps its capacity
      buffer_.clear();
    }
    piece.remove_prefix(len + 1);
    if (done_ || sink_error_) {
      buffer_.clear();
      return false;
    }
  }
  return true;
}

namespace {

// Reads one chunk of a streamed reply, or a whole reply, without building it: the whole text must
// be one JSON value (or the line is skipped), and only the members of "/choices/0/delta" (of
// "/choices/0/message" for a whole reply) that matter are kept. A key given twice counts with its
// last value, as when the text is read whole.
class DeltaReader {
 public:
  explicit DeltaReader(std::string_view container = "delta") : container_(container) {}

  struct Member {
    bool present = false;
    bool is_string = false;
    std::string text;
    // Set by a reader that only marks strings: the text is still escaped, at [begin, end) of
    // the text read.
    bool marked = false;
    std::size_t begin = 0, end = 0;
  };
  bool delta_is_object = false;
  Member content, reasoning_content, reasoning;

  std::string_view container() const { return container_; }
  void reset() {
    delta_is_object = false;
    for (Member* m : {&content, &reasoning_content, &reasoning}) {
      m->present = m->is_string = m->marked = false;
      m->text.clear();
    }
  }
  // The member kept for a key of the container, if any.
  Member* member(std::string_view key) {
    if (key == "content") return &content;
    if (key == "reasoning_content") return &reasoning_content;
    if (key == "reasoning") return &reasoning;
    return nullptr;
  }

  // nlohmann's SAX interface
  bool null() { return value(Kind::Other); }
  bool boolean(bool) { return value(Kind::Other); }
  bool number_integer(Json::number_integer_t) { return value(Kind::Other); }
  bool number_unsigned(Json::number_unsigned_t) { return value(Kind::Other); }
  bool number_float(Json::number_float_t, const std::string&) { return value(Kind::Other); }
  bool binary(Json::binary_t&) { return value(Kind::Other); }
  bool string(std::string& s) { return value(Kind::String, s); }
  bool start_object(std::size_t) {
    value(Kind::Object);
    push({false, Key::Other, 0});
    return true;
  }
  bool key(std::string& k) { return key_view(k); }
  bool key_view(std::string_view k) {
    // only the keys of the first four levels matter
    if (depth_ <= kKept) frames_[depth_ - 1].key = depth_ <= 4 ? classify(k) : Key::Other;
    return true;
  }
  bool string_view_value(std::string_view s) { return value(Kind::String, s); }
  bool end_object() {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) {
    value(Kind::Array);
    push({true, Key::Other, 0});
    return true;
  }
  bool end_array() {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  enum class Kind { Object, Array, String, Other };
  enum class Key { Other, Choices, Zero, Delta, Content, ReasoningContent, Reasoning };
  struct Frame {
    bool array;
    Key key;
    std::size_t index;  // elements started so far (arrays)
  };

  Key classify(std::string_view k) const {
    if (k == "choices") return Key::Choices;
    if (k == "0") return Key::Zero;
    if (k == container_) return Key::Delta;
    if (k == "content") return Key::Content;
    if (k == "reasoning_content") return Key::ReasoningContent;
    if (k == "reasoning") return Key::Reasoning;
    return Key::Other;
  }

  // Called as each value starts, with the frames of its enclosing containers.
  bool value(Kind kind, std::string_view text = {}) {
    std::size_t depth = depth_;
    std::size_t index = 0;
    if (depth > kKept) return true;
    if (depth > 0 && frames_[depth - 1].array) index = frames_[depth - 1].index++;
    if (depth == 0) return true;
    const Frame& root = frames_[0];
    if (root.array || root.key != Key::Choices) return true;
    if (depth == 1) {  // a (new) value of "choices"
      reset();
      return true;
    }
    // "/choices/0": the first element of an array, or the member "0" of an object
    const Frame& choices = frames_[1];
    if (depth == 2) {
      if (choices.array ? index == 0 : choices.key == Key::Zero) reset();
      return true;
    }
    bool first_choice = choices.array ? choices.index == 1 : choices.key == Key::Zero;
    if (!first_choice || frames_[2].array || frames_[2].key != Key::Delta) return true;
    if (depth == 3) {  // the value of "delta" in the first choice
      reset();
      delta_is_object = kind == Kind::Object;
      return true;
    }
    if (depth == 4 && !frames_[3].array) {
      Member* m = frames_[3].key == Key::Content            ? &content
                  : frames_[3].key == Key::ReasoningContent ? &reasoning_content
                  : frames_[3].key == Key::Reasoning        ? &reasoning
                                                            : nullptr;
      if (m) {
        m->present = true;
        m->is_string = kind == Kind::String;
        m->text.assign(m->is_string ? text : std::string_view());
      }
    }
    return true;
  }

  // The containers enclosing the value being read: the first kKept are kept (values deeper
  // than the fourth level matter to nothing), the rest only counted.
  static constexpr std::size_t kKept = 5;
  void push(Frame f) {
    if (depth_ < kKept) frames_[depth_] = f;
    ++depth_;
  }

  std::string_view container_;
  std::array<Frame, kKept> frames_{};
  std::size_t depth_ = 0;
};

// A quick reader for the common case. It reads the text as one JSON value, accepting only what it is
// sure of (plain integers, the usual escapes, surrogate pairs, nesting up to 64 levels) and giving
// up on anything else (fractions, exponents, long numbers, deeper nesting, any fault), which the
// full reader then decides. It looks only at "/choices/0/<container>" and that object's members,
// with the same outcome as a DeltaReader; everything else is checked and stepped over. With
// `mark`, the container's strings are checked and marked where they stand rather than decoded
// (for a whole reply, whose answer is then decoded in place).
class QuickScan {
 public:
  QuickScan(std::string_view text, DeltaReader& reader, bool mark = false) : s_(text), r_(reader), mark_(mark) {}

  bool run() {
    ws();
    if (!(peek() == '{' ? root() : skip(0))) return false;
    ws();
    return i_ == s_.size();
  }

 private:
  // The byte at the reading position, or NUL past the end (a NUL in the text is refused anyway).
  [[gnu::always_inline]] char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  [[gnu::always_inline]] void ws() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return;
      ++i_;
    }
  }

  template <std::size_t N>
  [[gnu::always_inline]] static bool is(std::string_view key, const char (&word)[N]) {
    return key.size() == N - 1 && std::memcmp(key.data(), word, N - 1) == 0;
  }

  // The levels of the value read: "choices" is at level 1, its first element at 2, the container at
  // 3, the container's members at 4.
  bool root() {
    return object(1, [&](std::string_view key) {
      if (!is(key, "choices")) return skip(1);
      r_.reset();  // a (new) value of "choices"
      return choices();
    });
  }
  bool choices() {
    switch (peek()) {
      case '[': return array(2, [&](std::size_t index) { return index == 0 ? choice() : skip(2); });
      case '{': return object(2, [&](std::string_view key) { return is(key, "0") ? choice() : skip(2); });
      default: return skip(1);
    }
  }
  bool choice() {
    r_.reset();
    if (peek() != '{') return skip(2);
    return object(3, [&](std::string_view key) { return key == r_.container() ? container() : skip(3); });
  }
  bool container() {
    r_.reset();
    if (peek() != '{') return skip(3);
    r_.delta_is_object = true;
    return object(4, [&](std::string_view key) {
      DeltaReader::Member* m = r_.member(key);
      if (!m) return skip(4);
      m->present = true;
      m->is_string = peek() == '"';
      if (!m->is_string) {
        m->text.clear();
        return skip(4);
      }
      std::string_view text;
      std::size_t begin = i_ + 1;
      if (!string(text, !mark_)) return false;
      if (mark_) {
        m->text.clear();
        m->marked = true;
        m->begin = begin;
        m->end = i_ - 1;
      } else {
        m->text.assign(text);
      }
      return true;
    });
  }

  // Any value, checked and stepped over.
  bool skip(int level) {
    switch (peek()) {
      case '{': return object(level + 1, [&](std::string_view) { return skip(level + 1); });
      case '[': return array(level + 1, [&](std::size_t) { return skip(level + 1); });
      case '"': {
        std::string_view v;
        return string(v, false);
      }
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return number();
    }
  }

  // At an opening bracket: the items up to and including `close`, each read by item(index) at
  // `level`.
  template <class Item>
  bool items(int level, char close, Item item) {
    if (level > 64) return false;
    ++i_;
    ws();
    if (peek() == close) {
      ++i_;
      return true;
    }
    for (std::size_t index = 0;; ++index) {
      if (!item(index)) return false;
      ws();
      char c = peek();
      ++i_;
      if (c == ',') {
        ws();
        continue;
      }
      return c == close;
    }
  }
  // Each member's value (at `level`) is read by member(key), called at the value's first byte. The
  // key's text lasts until the next string is read.
  template <class Member>
  bool object(int level, Member member) {
    return items(level, '}', [&](std::size_t) {
      std::string_view key;
      if (peek() != '"' || !string(key)) return false;
      ws();
      if (peek() != ':') return false;
      ++i_;
      ws();
      return member(key);
    });
  }
  // Each element (at `level`) is read by element(index).
  template <class Element>
  bool array(int level, Element element) {
    return items(level, ']', element);
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  bool hex4(unsigned& out) {
    if (i_ + 4 > s_.size()) return false;
    out = 0;
    for (int k = 0; k < 4; ++k) {
      int h = hex(s_[i_ + std::size_t(k)]);
      if (h < 0) return false;
      out = out << 4 | unsigned(h);
    }
    i_ += 4;
    return true;
  }
  void append_utf8(unsigned cp) {
    if (cp < 0x80) {
      scratch_ += char(cp);
    } else if (cp < 0x800) {
      scratch_ += char(0xC0 | cp >> 6);
      scratch_ += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      scratch_ += char(0xE0 | cp >> 12);
      scratch_ += char(0x80 | (cp >> 6 & 0x3F));
      scratch_ += char(0x80 | (cp & 0x3F));
    } else {
      scratch_ += char(0xF0 | cp >> 18);
      scratch_ += char(0x80 | (cp >> 12 & 0x3F));
      scratch_ += char(0x80 | (cp >> 6 & 0x3F));
      scratch_ += char(0x80 | (cp & 0x3F));
    }
  }

  // At the opening quote. The text is valid UTF-8 already. `out` is a piece of the text, or of the
  // scratch buffer when the string has escapes; without `decode` the escapes are only checked and
  // `out` is meaningless when there are any. Keys are always decoded.
  bool string(std::string_view& out, bool decode = true) {
    std::size_t start = ++i_;
    i_ = json_plain_run_end(s_, i_);
    if (peek() == '"') {
      out = s_.substr(start, i_ - start);
      ++i_;
      return true;
    }
    if (peek() != '\\') return false;  // a control character, or the end
    if (decode) scratch_.assign(s_.substr(start, i_ - start));
    while (i_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++i_;
        out = scratch_;
        return true;
      }
      if (c < 0x20) return false;
      if (c != '\\') {
        // the run up to the next quote, backslash or control character, in one piece
        std::size_t run = json_plain_run_end(s_, i_);
        if (decode) scratch_.append(s_.substr(i_, run - i_));
        i_ = run;
        continue;
      }
      if (++i_ >= s_.size()) return false;
      char e = s_[i_++];
      if (!decode) {
        if (e == 'u') {
          unsigned cp, lo;
          if (!hex4(cp) || (cp >= 0xDC00 && cp <= 0xDFFF)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i_ + 2 > s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') return false;
            i_ += 2;
            if (!hex4(lo) || lo < 0xDC00 || lo > 0xDFFF) return false;
          }
        } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
          return false;
        }
        continue;
      }
      switch (e) {
        case '"': scratch_ += '"'; break;
        case '\\': scratch_ += '\\'; break;
        case '/': scratch_ += '/'; break;
        case 'b': scratch_ += '\b'; break;
        case 'f': scratch_ += '\f'; break;
        case 'n': scratch_ += '\n'; break;
        case 'r': scratch_ += '\r'; break;
        case 't': scratch_ += '\t'; break;
        case 'u': {
          unsigned cp;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            unsigned lo;
            if (i_ + 2 > s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') return false;
            i_ += 2;
            if (!hex4(lo) || lo < 0xDC00 || lo > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          append_utf8(cp);
          break;
        }
        default: return false;
      }
    }
    return false;
  }

  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  // Plain integers of at most 18 digits only.
  bool number() {
    if (peek() == '-') ++i_;
    std::size_t digits = i_;
    char c = peek();
    if (c < '0' || c > '9') return false;
    if (c == '0') {
      ++i_;
    } else {
      while (peek() >= '0' && peek() <= '9') ++i_;
    }
    if (i_ - digits > 18) return false;
    c = peek();
    return c != '.' && c != 'e' && c != 'E' && (c < '0' || c > '9');
  }

  std::string_view s_;
  std::size_t i_ = 0;
  DeltaReader& r_;
  bool mark_ = false;
  std::string scratch_;
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
unsigned hex4_at(const char* p) {
  return unsigned(hex_digit(p[0]) << 12 | hex_digit(p[1]) << 8 | hex_digit(p[2]) << 4 | hex_digit(p[3]));
}

// Decodes the inside of a JSON string that a QuickScan has checked (`n` bytes at `in`) to `out`,
// which may be `in` itself or lie before it: the decoded text is never longer. Returns its length.
std::size_t unescape_checked(const char* in, std::size_t n, char* out) {
  const char* end = in + n;
  char* w = out;
  while (in < end) {
    const char* bs = static_cast<const char*>(std::memchr(in, '\\', static_cast<std::size_t>(end - in)));
    std::size_t run = static_cast<std::size_t>((bs ? bs : end) - in);
    if (w != in) std::memmove(w, in, run);
    w += run;
    in += run;
    if (!bs) break;
    char e = in[1];
    in += 2;
    switch (e) {
      case 'b': *w++ = '\b'; break;
      case 'f': *w++ = '\f'; break;
      case 'n': *w++ = '\n'; break;
      case 'r': *w++ = '\r'; break;
      case 't': *w++ = '\t'; break;
      case 'u': {
        unsigned cp = hex4_at(in);
        in += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (hex4_at(in + 2) - 0xDC00);
          in += 6;
        }
        if (cp < 0x80) {
          *w++ = char(cp);
        } else if (cp < 0x800) {
          *w++ = char(0xC0 | cp >> 6);
          *w++ = char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
          *w++ = char(0xE0 | cp >> 12);
          *w++ = char(0x80 | (cp >> 6 & 0x3F));
          *w++ = char(0x80 | (cp & 0x3F));
        } else {
          *w++ = char(0xF0 | cp >> 18);
          *w++ = char(0x80 | (cp >> 12 & 0x3F));
          *w++ = char(0x80 | (cp >> 6 & 0x3F));
          *w++ = char(0x80 | (cp & 0x3F));
        }
        break;
      }
      default: *w++ = e;  // a quote, a backslash or a slash
    }
  }
  return static_cast<std::size_t>(w - out);
}

// White space at both ends removed: ASCII blanks at once, the Unicode ones only when a non-ASCII
// byte stands at an end.
std::string_view trim_payload(std::string_view s) {
  auto ascii_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && ascii_space(s.back())) s.remove_suffix(1);
  if (!s.empty() && (static_cast<unsigned char>(s.front()) >= 0x80 || static_cast<unsigned char>(s.back()) >= 0x80))
    return trim_unicode(s);
  return s;
}

// A JSON text whose lone surrogate escapes (a "\uD83D" without its other half, as when a model's
// reply cuts an emoji between two stream events) were each rewritten to "\uFFFD", which the JSON
// reader refuses otherwise (each rewrite keeps the text's length, so places stay). A lone low
// half that opens a string and a lone high half that closes one are told with the string's place,
// for joining with the half in the neighbouring event.
struct SurrogateRepair {
  std::string text;
  std::vector<std::pair<std::size_t, unsigned>> opening_lows;   // the string's first byte, the half
  std::vector<std::pair<std::size_t, unsigned>> closing_highs;  // the string's closing quote, the half
};

std::optional<SurrogateRepair> repair_lone_surrogates(std::string_view s) {
  auto unit_at = [&](std::size_t i) -> std::optional<unsigned> {  // "\uXXXX" at i
    if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return std::nullopt;
    unsigned v = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
      char c = s[k];
      int h = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (h < 0) return std::nullopt;
      v = v << 4 | unsigned(h);
    }
    return v;
  };
  SurrogateRepair out;
  bool any = false, in_string = false;
  std::size_t string_start = 0, copied = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (!in_string) {
      if (c == '"') {
        in_string = true;
        string_start = i + 1;
      }
      continue;
    }
    if (c == '"') {
      in_string = false;
      continue;
    }
    if (c != '\\') continue;
    auto unit = unit_at(i);
    if (!unit) {
      ++i;  // a two-byte escape
      continue;
    }
    if (*unit >= 0xD800 && *unit <= 0xDBFF) {
      if (auto next = unit_at(i + 6); next && *next >= 0xDC00 && *next <= 0xDFFF) {
        i += 11;  // a whole pair
        continue;
      }
    } else if (*unit < 0xDC00 || *unit > 0xDFFF) {
      i += 5;
      continue;
    }
    bool low = *unit >= 0xDC00;
    if (low && i == string_start) out.opening_lows.emplace_back(string_start, *unit);
    if (!low && i + 6 < s.size() && s[i + 6] == '"') out.closing_highs.emplace_back(i + 6, *unit);
    any = true;
    out.text.append(s.substr(copied, i - copied)).append("\\uFFFD");
    copied = i + 6;
    i += 5;
  }
  if (!any) return std::nullopt;
  out.text.append(s.substr(copied));
  return out;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

Result<WholeTexts> read_whole_reply(std::string& body) {
  // The JSON reader would skip a byte-order mark; a body that begins with one does not parse.
  bool bom = std::string_view(body).substr(0, 3) == "\xEF\xBB\xBF";
  DeltaReader reader("message");
  if (!bom && QuickScan(body, reader, true).run()) {
    // The strings are marked where they stand: the answer is decoded into the front of the body,
    // which it then takes over; the reasoning text, when it may be needed, is decoded apart.
    DeltaReader::Member& c = reader.content;
    DeltaReader::Member& r = reader.reasoning_content;
    auto decode_apart = [&](const DeltaReader::Member& m) {
      std::string out(m.end - m.begin, '\0');
      out.resize(unescape_checked(body.data() + m.begin, m.end - m.begin, out.data()));
      return out;
    };
    std::string reasoning;
    if (r.is_string && (!c.is_string || r.begin < c.begin)) reasoning = decode_apart(r);
    if (!c.is_string) return WholeTexts{std::string(), std::move(reasoning)};
    std::size_t n = unescape_checked(body.data() + c.begin, c.end - c.begin, body.data());
    // a reasoning text after the answer is still intact
    if (r.is_string && r.begin > c.begin && !has_text(std::string_view(body.data(), n))) reasoning = decode_apart(r);
    body.resize(n);
    return WholeTexts{std::move(body), std::move(reasoning)};
  }
  reader = DeltaReader("message");
  bool read = !bom && !json_nesting_exceeds(body) &&  // too deep: the reader below names the place
              Json::sax_parse(body.begin(), body.end(), &reader);
  if (!read) {
    auto parsed = http::parse_reply_json(body);
    if (!parsed) {
      if (auto repaired = repair_lone_surrogates(body)) return read_whole_reply(repaired->text);
      return fail(parsed.error());
    }
    return WholeTexts{string_at(*parsed, "/choices/0/message/content"),
                      string_at(*parsed, "/choices/0/message/reasoning_content")};
  }
  auto text_of = [](DeltaReader::Member& m) { return m.is_string ? std::move(m.text) : std::string(); };
  return WholeTexts{text_of(reader.content), text_of(reader.reasoning_content)};
}

}  // namespace

void StreamParser::finish() {
  for (DeltaKind kind : {DeltaKind::Content, DeltaKind::Reasoning}) {
    unsigned& high = pending_high_[kind == DeltaKind::Content ? 0 : 1];
    if (!high || sink_error_) continue;
    high = 0;
    (kind == DeltaKind::Content ? content_ : reasoning_) += kReplacement;
    if (auto sent = sink_(kind, kReplacement); !sent) sink_error_ = sent.error();
  }
}

void StreamParser::handle_line(std::string_view line, bool known_valid) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.substr(0, 5) != "data:") return;
  line.remove_prefix(5);
  std::string decoded;
  if (!known_valid && !is_valid_utf8(line)) {
    decoded = utf8_lossy(line);
    line = decoded;
  }
  std::string_view payload = trim_payload(line);
  if (payload == "[DONE]") {
    done_ = true;
    finish();
    return;
  }
  if (payload.substr(0, 3) == "\xEF\xBB\xBF") return;  // the reader would skip the mark
  DeltaReader reader;
  std::optional<SurrogateRepair> repaired;
  DeltaReader places;  // where the repaired text's strings stand
  bool placed = false;
  if (!QuickScan(payload, reader).run()) {
    reader = DeltaReader();
    if (!Json::sax_parse(payload.begin(), payload.end(), &reader)) {
      repaired = repair_lone_surrogates(payload);
      if (!repaired) return;
      reader = DeltaReader();
      if (!Json::sax_parse(repaired->text.begin(), repaired->text.end(), &reader)) return;
      placed = QuickScan(repaired->text, places, true).run();
    }
  }
  if (!reader.delta_is_object) return;
  // The half told at one edge of the string read for `place`: only a half of that very string
  // joins (a lone half elsewhere in the event, an "id" say, is no part of the text).
  auto half_at = [&](const DeltaReader::Member& place, bool opening) -> std::optional<unsigned> {
    if (!placed || !place.marked) return std::nullopt;
    const auto& halves = opening ? repaired->opening_lows : repaired->closing_highs;
    std::size_t at = opening ? place.begin : place.end;
    for (const auto& [where, unit] : halves)
      if (where == at) return unit;
    return std::nullopt;
  };
  auto emit = [&](DeltaKind kind, std::string& piece, std::string& collected, const DeltaReader::Member& place) {
    // An emoji cut between two events: the high half waits for the low half of the next one.
    unsigned& high = pending_high_[kind == DeltaKind::Content ? 0 : 1];
    auto low = half_at(place, true);
    if (high && low && piece.starts_with(kReplacement)) {
      char32_t cp = 0x10000 + ((char32_t(high) - 0xD800) << 10) + (char32_t(*low) - 0xDC00);
      const char joined[] = {char(0xF0 | cp >> 18), char(0x80 | (cp >> 12 & 0x3F)), char(0x80 | (cp >> 6 & 0x3F)),
                             char(0x80 | (cp & 0x3F))};
      piece.replace(0, kReplacement.size(), joined, 4);
    } else if (high) {
      piece.insert(0, kReplacement);
    }
    high = 0;
    if (auto closing = half_at(place, false); closing && piece.ends_with(kReplacement)) {
      high = *closing;
      piece.resize(piece.size() - kReplacement.size());
      if (piece.empty()) return;
    }
    collected += piece;
    if (auto sent = sink_(kind, piece); !sent) sink_error_ = sent.error();
  };
  if (reader.content.is_string && !reader.content.text.empty())
    emit(DeltaKind::Content, reader.content.text, content_, places.content);
  if (sink_error_) return;
  bool own = reader.reasoning_content.is_string;
  DeltaReader::Member& r = own ? reader.reasoning_content : reader.reasoning;
  if (r.is_string && !r.text.empty())
    emit(DeltaKind::Reasoning, r.text, reasoning_, own ? places.reasoning_content : places.reasoning);
}

Result<std::string> llm_chat_stream(const ChatArgs& args, const DeltaSink& sink, ChatTiming timing,
                                    const std::function<void()>& read_done) {
  auto p = prepare(args, true, timing);
  if (!p) return fail(p.error());
  StreamParser parser(sink);
  bool ok_status = false;
  std::string error_body;
  http::StreamHandlers handlers{
      .on_head = [&](const http::Head& head) {
        ok_status = head.ok();
        return true;
      },
      .on_chunk = [&](std::string_view piece) {
        if (!ok_status) {
          error_body.append(piece);
          return true;
        }
        bool more = parser.feed(piece);
        if (read_done) read_done();
        return more;
      }};
  auto reply = http::send_streamed(p->request, handlers);
  if (!reply && reply.error().stopped) return fail(std::string(kCallAbandonedText));
  if (!reply) return fail(no_head_text(reply.error(), p->secs));
  // stopped by the page's going, not by the parser's end of the stream
  if (p->request.should_stop && p->request.should_stop()) return fail(std::string(kCallAbandonedText));
  if (reply->ok()) {
    // a half left waiting by a stream that ended without [DONE] goes out as U+FFFD, as an event too
    parser.finish();
    if (read_done) read_done();
  }
  if (!reply->ok()) return fail(status_text(reply->status, reply->body_error ? std::string() : utf8_lossy(error_body)));
  if (parser.sink_error()) return fail("推送流式增量失败: " + *parser.sink_error());
  if (reply->body_error) {
    if (reply->body_error->too_large) return fail(std::string(kTooLargeText));
    if (reply->body_error->timed_out)
      return fail("接口 " + std::to_string(p->secs) + " 秒内没输出完，超时断开（流式读取超时）");
    return fail("接口流中断: " + reply->body_error->text());
  }
  return final_choice(parser.content(), parser.reasoning(), args.content_only, true);
}

OrderedJson llm_delta_payload(std::string_view call_id, DeltaKind kind, std::string_view piece) {
  return OrderedJson{{"callId", call_id}, {"kind", delta_kind_name(kind)}, {"delta", piece}};
}

std::string llm_delta_json(std::string_view call_id, DeltaKind kind, std::string_view piece) {
  std::string out;
  out.reserve(call_id.size() + piece.size() + 48);
  out += "{\"callId\":";
  append_json_string(out, call_id);
  out += kind == DeltaKind::Content ? ",\"kind\":\"content\",\"delta\":" : ",\"kind\":\"reasoning\",\"delta\":";
  append_json_string(out, piece);
  out += '}';
  return out;
}

}  // namespace velkor::services
