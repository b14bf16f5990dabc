/*
 * Decides whether a text may be passed to the desktop opener, checking in order for a leading
 * dash, a control character, and a mailto address that asks for an attachment; the first match
 * gives the refusal. browser_open_refusal adds a scheme allowlist in front of these checks and
 * prefixes either refusal with the same text.
 */
#include "core/open_target.h"

#include "core/text.h"

namespace velkor {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // Setting bit 5 folds A–F onto a–f; no other byte lands in that range.
  char l = char(c | 0x20);
  return l >= 'a' && l <= 'f' ? l - 'a' + 10 : -1;
}

// One round of percent-decoding; malformed escapes stay as they are.
std::string percent_decoded(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // A "%" needs two hex digits after it; otherwise it is copied as it stands. One round turns
    // "%2541" into "%41".
    if (raw[i] == '%' && i + 2 < raw.size() && hex_value(raw[i + 1]) >= 0 && hex_value(raw[i + 2]) >= 0) {
      out += char(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2]));
      i += 2;
    } else {
      out += raw[i];
    }
  }
  return out;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

bool is_mail_address(std::string_view target) { return has_scheme(target, "mailto:"); }

// Decoded until nothing changes (each round shortens the text, so this ends); a mail program may
// decode what it is given more than once.
bool asks_for_attachment(std::string_view address) {
  std::string text(address);
  for (;;) {
    std::string next = percent_decoded(text);
    if (next == text) break;
    text = std::move(next);
  }
  // Lower-casing after decoding lets "ATTACH" and "%41ttach" match too.
  text = lower_ascii(text);
  std::size_t q = text.find('?');
  if (q == std::string::npos) return false;
  std::string_view query = std::string_view(text).substr(q + 1);
  // An empty query still yields one empty parameter. The loop ends when start passes the end.
  for (std::size_t start = 0; start <= query.size();) {
    std::size_t end = query.find_first_of("&;", start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view param = query.substr(start, end - start);
    while (!param.empty() && static_cast<unsigned char>(param.front()) <= ' ') param.remove_prefix(1);
    if (param.starts_with("attach")) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

bool has_scheme(std::string_view target, std::string_view scheme) {
  return target.size() >= scheme.size() && ascii_iequals(target.substr(0, scheme.size()), scheme);
}

std::optional<std::string> browser_open_refusal(std::string_view url) {
  bool allowed = has_scheme(url, "mailto:") || has_scheme(url, "tel:") || has_scheme(url, "http://") ||
                 has_scheme(url, "https://");
  if (!allowed) return "不允许打开此地址: " + std::string(url);
  if (auto why = open_target_refusal(url)) return "不允许打开此地址: " + std::string(*why);
  return std::nullopt;
}

std::optional<std::string_view> open_target_refusal(std::string_view target) {
  if (target.starts_with('-')) return kOpenDashText;
  if (has_control_character(target)) return kOpenControlText;
  if (is_mail_address(target) && asks_for_attachment(target)) return kMailAttachmentText;
  return std::nullopt;
}

}  // namespace velkor
