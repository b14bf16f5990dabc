// Semantic versions (major.minor.patch, optional pre-release after "-" and build after "+") and
// their precedence: the build part is ignored, a pre-release ranks below its release, numeric
// pre-release identifiers compare as numbers and rank below alphanumeric ones.
#pragma once
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::updater {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // identifiers after "-"
  std::string build;             // after "+", ignored by the comparison
};

// Strict parse: no leading "v", no leading zeros in numbers, no empty identifiers.
std::optional<SemVer> parse_semver(std::string_view text);

std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace velkor::updater
