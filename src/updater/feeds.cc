/*
 * Reads the version feed and the release-notes feed, one GET each, and turns them into JSON for
 * the front end, keeping no state between calls. Version strings become lists of numbers through
 * parse_version_parts, which feeds each piece to leading_number, and feed_has_update compares two
 * such lists. check_update puts that comparison next to the feed's own fields. fetch_changelog
 * maps each release element through changelog_entry, which reads through string_member and
 * collect_string_list, so a missing or mistyped field becomes an empty string or list rather than
 * a failure.
 */
#include "updater/feeds.h"

#include <algorithm>

#include "core/http.h"

namespace velkor::updater {
namespace {

// Reads digits up to the first non-digit. A piece that would pass 64 bits gives 0, the same as a
// piece without digits: "12rc" gives 12 and "rc1" gives 0.
std::uint64_t leading_number(std::string_view piece) {
  std::uint64_t n = 0;
  bool any = false;
  for (char c : piece) {
    if (c < '0' || c > '9') break;
    any = true;
    auto d = std::uint64_t(c - '0');
    // n * 10 + d would pass UINT64_MAX exactly when n > (UINT64_MAX - d) / 10, so the test runs
    // before the multiply can wrap.
    if (n > (UINT64_MAX - d) / 10) return 0;
    n = n * 10 + d;
  }
  return any ? n : 0;
}

// A non-object, a missing key or a non-string value all give the fallback, so a feed field of the
// wrong type reads as absent.
std::string string_member(const Json& object, const char* key, std::string fallback = {}) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

// OrderedJson keeps the keys in the order they are set here. A release element that is not an
// object yields empty strings and empty lists.
OrderedJson changelog_entry(const Json& element) {
  auto list = [&](const char* key) {
    if (element.is_object()) {
      auto it = element.find(key);
      if (it != element.end() && it->is_array()) return collect_string_list(*it);
    }
    return std::vector<std::string>{};
  };
  OrderedJson entry = OrderedJson::object();
  entry["version"] = string_member(element, "version");
  entry["date"] = string_member(element, "date");
  entry["title"] = string_member(element, "title");
  entry["fixes"] = list("fixes");
  entry["improves"] = list("improves");
  return entry;
}

}  // namespace

std::string running_version() { return VELKOR_VERSION; }
std::string version_feed_url() { return std::string(VELKOR_SERVICE_HOST) + "/version.json"; }
std::string changelog_feed_url() { return std::string(VELKOR_SERVICE_HOST) + "/updates/CHANGELOG.json"; }
std::string default_version_url() { return std::string(VELKOR_SERVICE_HOST) + "/"; }

std::vector<std::uint64_t> parse_version_parts(std::string_view text) {
  std::vector<std::uint64_t> parts;
  std::size_t start = 0;
  // The loop runs one past the end so that the last piece is also closed. An empty text therefore
  // still yields one part, 0.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.' || text[i] == '-') {
      parts.push_back(leading_number(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  return parts;
}

bool feed_has_update(std::string_view latest, std::string_view current) {
  if (latest.empty()) return false;
  auto a = parse_version_parts(latest);
  auto b = parse_version_parts(current);
  // "1.10" against "1.9.3": 1 equals 1, then 10 > 9 decides true before the third part is reached.
  // "1.2" against "1.2.0" pads the shorter list with 0 and ends false.
  for (std::size_t i = 0, n = std::max(a.size(), b.size()); i < n; ++i) {
    std::uint64_t x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

std::vector<std::string> collect_string_list(const Json& array) {
  std::vector<std::string> out;
  if (!array.is_array()) return out;
  for (const Json& v : array)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

Json check_update(std::string_view feed_url, std::string_view current, std::string_view default_url,
                  std::chrono::milliseconds timeout) {
  // Every fetch or parse failure returns this reduced object, so the version check never reports
  // an error to its caller.
  const Json reduced = {{"has_update", false}, {"latest", ""}, {"url", ""}};
  auto reply = http::send({.url = std::string(feed_url), .timeout = timeout});
  if (!reply) return reduced;
  auto feed = http::parse_reply_json(reply->text());
  if (!feed) return reduced;
  std::string latest = string_member(*feed, "version");
  // url falls back to default_url when the feed has no string url.
  return Json{{"current", current},
              {"has_update", feed_has_update(latest, current)},
              {"latest", latest},
              {"notes", string_member(*feed, "notes")},
              {"url", string_member(*feed, "url", std::string(default_url))}};
}

Result<OrderedJson> fetch_changelog(std::string_view feed_url, std::chrono::milliseconds timeout) {
  auto reply = http::send({.url = std::string(feed_url), .timeout = timeout});
  if (!reply) {
    // Builder errors mean the request itself could not be put together. They get their own text,
    // apart from transport failures.
    if (reply.error().kind == http::ErrorKind::Builder) return fail("网络组件异常：" + reply.error().text());
    return fail("拉取失败：" + reply.error().text());
  }
  // A body flagged as too large fails before any parsing is tried.
  if (reply->body_error && reply->body_error->too_large) return fail(std::string(kFeedTooLargeText));
  OrderedJson entries = OrderedJson::array();
  auto feed = http::parse_reply_json(reply->text());
  // A body that is not JSON, or is JSON but not an object, gives an empty list, not a failure.
  if (!feed || !feed->is_object()) return entries;
  auto releases = feed->find("releases");
  if (releases == feed->end() || !releases->is_array()) return entries;
  // Only the first kChangelogMaxReleases elements are mapped: a feed with 45 releases gives 30
  // records, and one with 3 gives 3.
  std::size_t n = std::min(releases->size(), kChangelogMaxReleases);
  for (std::size_t i = 0; i < n; ++i) entries.push_back(changelog_entry((*releases)[i]));
  return entries;
}

}  // namespace velkor::updater
