// Reading JSON that comes from outside pages and local posts into the capture store.
#pragma once
#include <cstddef>
#include <string_view>

#include "capture/capture_state.h"
#include "core/json.h"
#include "core/result.h"

namespace velkor {

// Values nested deeper than the shared limit are not taken in (core/json.h).
inline constexpr std::size_t kCapturedJsonDepthLimit = kJsonDepthLimit;

// Strict JSON (valid UTF-8, no byte-order mark) within the depth limit.
Result<Json> parse_captured_json(std::string_view text);

// The same, read leniently: invalid UTF-8 and lone surrogate escapes become U+FFFD.
Result<Json> parse_captured_json_lenient(std::string_view text);

// The competitor samples kept between two takes: the newest ones.
inline constexpr std::size_t kCompetitorSampleLimit = 500;
// ... and together no more than this many bytes of JSON text.
inline constexpr std::size_t kCompetitorSampleBytes = 16 * 1024 * 1024;

// Files a competitor value: an object whose `type` is the text "search" replaces
// competitor_rooms; anything else is appended to competitor_samples, which keeps only the
// newest kCompetitorSampleLimit values within kCompetitorSampleBytes.
void file_competitor_value(CaptureState& store, Json value);

}  // namespace velkor
