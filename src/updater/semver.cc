/*
 * Parses strict semantic-version text into a SemVer and ranks two versions by precedence.
 * parse_semver peels the text from the right: the build part after the first '+', then the
 * pre-release after the first '-' in what remains, and last the core, which must be exactly three
 * numbers. split keeps empty pieces, so an empty identifier or number fails its check instead of
 * being skipped. compare_precedence ranks the three core numbers, then the pre-release lists, and
 * never reads the build part.
 */
#include "updater/semver.h"

#include <algorithm>
#include <tuple>

namespace velkor::updater {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

std::optional<std::uint64_t> number(std::string_view s) {
  // "0" passes, but "01" does not. The check before each step keeps n * 10 + d within 64 bits:
  // "18446744073709551615" parses, while "18446744073709551616" gives nullopt.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    auto d = std::uint64_t(c - '0');
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// Every separator ends a piece, and so does the end of the text, because i runs up to s.size():
// "a..b" gives "a", "", "b", and "" gives one empty piece.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == sep) {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // The '+' is looked for first, so a '-' inside the build part stays there: "1.0.0+x-y" has no
  // pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    std::string_view build = text.substr(plus + 1);
    for (auto id : split(build, '.'))
      if (!identifier_chars(id)) return std::nullopt;
    v.build = std::string(build);
    text = text.substr(0, plus);
  }
  // Only the first '-' starts the pre-release, so "1.0.0-rc-1" has the single identifier "rc-1".
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto id : split(text.substr(dash + 1), '.')) {
      if (!identifier_chars(id)) return std::nullopt;
      // A numeric identifier obeys the same rules as the core numbers: no leading zero and at most
      // 64 bits.
      if (all_digits(id) && !number(id)) return std::nullopt;
      v.pre.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
  if (a.pre.empty() && b.pre.empty()) return std::strong_ordering::equal;
  if (a.pre.empty()) return std::strong_ordering::greater;  // a release ranks above its pre-releases
  if (b.pre.empty()) return std::strong_ordering::less;
  // Identifiers are compared pairwise up to the shorter list, and the first difference decides.
  for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
    const std::string &x = a.pre[i], &y = b.pre[i];
    bool xn = all_digits(x), yn = all_digits(y);
    if (xn && yn) {
      // Numeric identifiers compare by value, so "2" ranks below "10".
      if (auto c = *number(x) <=> *number(y); c != 0) return c;
    } else if (xn != yn) {
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x.compare(y) <=> 0; c != 0) {
      return c;
    }
  }
  // When one list is a prefix of the other, the longer list ranks higher: "1.0.0-alpha" is below
  // "1.0.0-alpha.1".
  return a.pre.size() <=> b.pre.size();
}

}  // namespace velkor::updater
