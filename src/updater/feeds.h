// The version feed and the release-notes feed on the service host: two static JSON documents read
// for the front end. Nothing is downloaded, installed, kept or written here.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace velkor::updater {

inline constexpr std::chrono::seconds kChangelogTimeout{8};
inline constexpr std::size_t kChangelogMaxReleases = 30;

// The running application's version ("0.7.41"), from the build.
std::string running_version();

// Feed addresses on the service host (a build setting).
std::string version_feed_url();    // {host}/version.json
std::string changelog_feed_url();  // {host}/updates/CHANGELOG.json
std::string default_version_url(); // {host}/

// Splits at every "." and "-"; each piece gives the number of its leading ASCII digits, or 0 when
// it has none or they overflow 64 bits. "v1.2" -> 0, 2; "1..2" -> 1, 0, 2; "1.2." -> 1, 2, 0.
std::vector<std::uint64_t> parse_version_parts(std::string_view text);

// The feed's comparison: false for an empty `latest`; otherwise the parts compared position by
// position (a missing part counts as 0), true at the first position where `latest` is greater.
bool feed_has_update(std::string_view latest, std::string_view current);

// The string elements of a JSON array, in order (empty strings kept, everything else skipped).
std::vector<std::string> collect_string_list(const Json& array);

// {current, has_update, latest, notes, url}; {has_update:false, latest:"", url:""} when the feed
// cannot be fetched in time (the feeds' limit) or is not JSON. Sends one GET; the status is not
// looked at.
Json check_update(std::string_view feed_url, std::string_view current, std::string_view default_url,
                  std::chrono::milliseconds timeout = kChangelogTimeout);

// The first 30 releases of the feed as {version, date, title, fixes, improves} records, in the
// feed's order; an empty array when the body is not an object with a `releases` array. Failures:
// "网络组件异常：{}" (the request cannot be built), "拉取失败：{}" (no reply), kFeedTooLargeText.
inline constexpr std::string_view kFeedTooLargeText = "拉取失败：更新日志超过 16 MiB，已停止读取";
Result<OrderedJson> fetch_changelog(std::string_view feed_url,
                                    std::chrono::milliseconds timeout = kChangelogTimeout);

}  // namespace velkor::updater
