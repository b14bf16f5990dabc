// Reading JSON that comes from outside pages and local posts into the capture store.
#pragma once
#include <cstddef>
#include <string_view>

#include "capture/capture_state.h"
#include "core/json.h"
#include "core/result.h"

namespace velkor {

// Values nested deeper than this are not taken in: copying and writing a value are recursive,
// and a few megabytes of brackets would otherwise exhaust a thread's stack.
inline constexpr std::size_t kCapturedJsonDepthLimit = 512;

// True when arrays and objects in the JSON text nest deeper than `limit` (strings skipped).
bool json_nesting_exceeds(std::string_view text, std::size_t limit);

// Strict JSON (valid UTF-8, no byte-order mark) within the depth limit.
Result<Json> parse_captured_json(std::string_view text);

// The same, read leniently: invalid UTF-8 and lone surrogate escapes become U+FFFD.
Result<Json> parse_captured_json_lenient(std::string_view text);

// The competitor samples kept between two takes: the newest ones.
inline constexpr std::size_t kCompetitorSampleLimit = 500;

// Files a competitor value: an object whose `type` is the text "search" replaces
// competitor_rooms; anything else is appended to competitor_samples, which keeps only the
// newest kCompetitorSampleLimit values.
void file_competitor_value(CaptureState& store, Json value);

}  // namespace velkor
