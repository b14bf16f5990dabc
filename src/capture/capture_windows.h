// Closing capture windows: the one way the native side closes a capture window, and the routine
// shared by quitting and stop_capture that closes the live-review and Compass windows.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "capture/capture_state.h"
#include "platform/app.h"

namespace velkor {

// Window labels of the capture flows.
std::string douyin_capture_label(std::uint16_t port);
std::string compass_capture_label(std::uint16_t port);
std::string competitor_capture_label(std::uint16_t port);

// Closes the window with this label: at once on the UI thread, otherwise posted to it and never
// waited for. A window that is already gone makes this a no-op.
void close_window_on_main(platform::App& app, std::string_view label);

// Takes the live-review and Compass ports out of the capture store (one slot lock at a time,
// never held while a window closes) and closes those windows. Leaves the competitor window alone.
void close_capture_windows(platform::App& app, CaptureState& state);

}  // namespace velkor
