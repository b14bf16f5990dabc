/*
 * Serves the capture store's two plain commands: draining the slot a kind names, and closing the
 * competitor window by the port its slot holds.
 */
#include "capture/capture_commands.h"

#include "capture/capture_windows.h"

namespace velkor {

Result<Json> take_capture(CaptureState& state, std::string_view kind) {
  auto take_optional = [](auto& slot) -> Json {
    auto value = slot.take();
    return value ? std::move(*value) : Json();
  };
  if (kind == "transcript") return take_optional(state.transcript);
  if (kind == "backend") return take_optional(state.backend);
  if (kind == "lives") return take_optional(state.lives);
  if (kind == "competitor_rooms") return take_optional(state.competitor_rooms);
  if (kind == "competitor_samples") {
    // the end first: every sample filed before the window ended goes out with it
    auto ended = state.competitor_ended.take();
    auto samples = state.competitor_samples.take();
    // Null only when there are no samples and no end was filed.
    if (samples.empty() && !ended) return Json();
    Json result = Json::object();
    if (!samples.empty()) result["samples"] = Json(std::move(samples));
    if (ended) result["captureEnded"] = std::move(*ended);
    return result;
  }
  return fail("未知的捕获类型: " + std::string(kind) + "（应为 transcript / backend / competitor_rooms / competitor_samples）");
}

void close_competitor_window(platform::App& app, CaptureState& state) {
  // The port is taken out of its slot, so a second call finds none and closes nothing.
  if (auto port = state.competitor_port.take()) close_window_on_main(app, competitor_capture_label(*port));
}

}  // namespace velkor
