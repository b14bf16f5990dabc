/*
 * Free functions that react to tray, close-button and second-start events by showing, hiding or
 * quitting the main window. Every lookup of the main window goes through find_main_window, so each
 * call sees whether it exists at that moment. quit_application is the one shutdown path, shared by
 * the tray menu, quit_app and the close button when no tray is shown.
 */
#include "lib/shell_hooks.h"

#include "capture/capture_windows.h"
#include "sidecar/sidecar.h"

namespace velkor {

std::optional<std::string> find_main_window(platform::App& app) {
  if (app.has_window(kMainLabel)) return std::string(kMainLabel);
  return std::nullopt;
}

void bring_main_forward(platform::App& app) {
  auto main = find_main_window(app);
  if (!main) return;
  // Each step is tried even when the one before it failed.
  (void)app.show_window(*main);
  (void)app.unminimize_window(*main);
  (void)app.focus_window(*main);
}

void on_tray_menu_event(platform::App& app, CaptureState& capture, std::string_view id) {
  if (id == kTrayShowId) bring_main_forward(app);
  else if (id == kTrayQuitId) quit_application(app, capture);
}

void on_tray_icon_event(platform::App& app, const platform::TrayIconEvent& event) {
  if (event.kind == platform::TrayIconEvent::Kind::Click && event.button == platform::MouseButton::Left)
    bring_main_forward(app);
}

bool on_main_window_event(platform::App& app, CaptureState& capture, std::string_view label) {
  if (label != kMainLabel) return false;
  if (!app.tray_shown()) {
    quit_application(app, capture);
    return true;
  }
  (void)app.hide_window(label);
  return true;
}

void on_second_instance(platform::App& app, const std::vector<std::string>&, const std::string&) {
  bring_main_forward(app);
}

void exit_app(platform::App& app) {
  // The task captures `app` by reference, so the App must still exist when the UI thread runs it.
  platform::run_on_ui(app, [&app] { app.exit(0); });
}

void quit_application(platform::App& app, CaptureState& capture) {
  // The hide is posted to the UI thread, which lets quit_application be called from a worker
  // thread, as quit_app does.
  platform::run_on_ui(app, [&app] {
    if (auto main = find_main_window(app)) (void)app.hide_window(*main);
  });
  close_capture_windows(app, capture);
  // a running sidecar script ends with the application, as a stop would end it
  clip_stop_run();
  // The exit is posted after the hide, so the UI thread runs the hide first and then ends the
  // process.
  exit_app(app);
}

}  // namespace velkor
