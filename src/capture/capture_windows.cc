#include "capture/capture_windows.h"

namespace velkor {

std::string douyin_capture_label(std::uint16_t port) { return "douyin_capture_" + std::to_string(port); }
std::string compass_capture_label(std::uint16_t port) { return "compass_capture_" + std::to_string(port); }
std::string competitor_capture_label(std::uint16_t port) { return "competitor_capture_" + std::to_string(port); }

void close_window_on_main(platform::App& app, std::string_view label) {
  // A window that is gone already (closed by the user or by its flow) is not an error, and a
  // failed close request is not reported either.
  platform::run_on_ui(app, [&app, label = std::string(label)] { (void)app.close_window(label); });
}

void close_capture_windows(platform::App& app, CaptureState& state) {
  if (auto port = state.douyin_port.take()) close_window_on_main(app, douyin_capture_label(*port));
  if (auto port = state.compass_port.take()) close_window_on_main(app, compass_capture_label(*port));
}

}  // namespace velkor
