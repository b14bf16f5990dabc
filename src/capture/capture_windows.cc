#include "capture/capture_windows.h"

#include <cstdio>

namespace velkor {

std::string douyin_capture_label(std::uint16_t port) { return "douyin_capture_" + std::to_string(port); }
std::string compass_capture_label(std::uint16_t port) { return "compass_capture_" + std::to_string(port); }
std::string competitor_capture_label(std::uint16_t port) { return "competitor_capture_" + std::to_string(port); }

void close_window_on_main(platform::App& app, std::string_view label) {
  platform::run_on_ui(app, [&app, label = std::string(label)] {
    if (auto r = app.close_window(label); !r)
      std::fprintf(stderr, "[velkor] close %s failed: %s\n", label.c_str(), r.error().c_str());
  });
}

void close_capture_windows(platform::App& app, CaptureState& state) {
  if (auto port = state.douyin_port.take()) close_window_on_main(app, douyin_capture_label(*port));
  if (auto port = state.compass_port.take()) close_window_on_main(app, compass_capture_label(*port));
}

}  // namespace velkor
