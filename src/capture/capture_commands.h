// The commands that work on the capture store alone.
#pragma once
#include <string_view>

#include "capture/capture_state.h"
#include "core/json.h"
#include "core/result.h"
#include "platform/app.h"

namespace velkor {

// Takes the value of a kind out of its slot (null when empty). "competitor_samples" drains the
// list into {"samples": [...]}, with "captureEnded" (the sentence) once the sampling window has
// ended; null when it holds neither. Other kinds fail with
// "未知的捕获类型: {}（应为 transcript / backend / competitor_rooms / competitor_samples）".
Result<Json> take_capture(CaptureState& state, std::string_view kind);

// Takes the competitor window's port and closes that window (posted, never waited for).
void close_competitor_window(platform::App& app, CaptureState& state);

}  // namespace velkor
