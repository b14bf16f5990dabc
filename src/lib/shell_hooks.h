// The shell's window hooks: tray menu and icon, the main window's close button, a second start,
// and quitting. Free functions over platform::App so the headless backend tests them.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/capture_state.h"
#include "platform/app.h"
#include "platform/desktop.h"

namespace velkor {

inline constexpr std::string_view kMainLabel = "main";

// Tray menu ids and texts, in menu order, and the icon's tooltip.
inline constexpr std::string_view kTrayShowId = "show";
inline constexpr std::string_view kTrayQuitId = "quit";
inline constexpr std::string_view kTrayShowText = "显示 岚舟取数";
inline constexpr std::string_view kTrayQuitText = "退出";
inline constexpr std::string_view kTrayTooltip = "岚舟取数 · 后台常驻，点图标呼出";

// The label of the main window when it exists, else nullopt. Looked up afresh at every call.
std::optional<std::string> find_main_window(platform::App& app);

// Show, restore, focus the main window (each failed step ignored); nothing when it is absent.
// UI thread.
void bring_main_forward(platform::App& app);

// Tray menu item chosen (UI thread): "show" brings main forward; "quit" quits; others nothing.
void on_tray_menu_event(platform::App& app, CaptureState& capture, std::string_view id);

// Mouse event on the tray icon (UI thread): a left click, pressed or released, brings main
// forward; everything else is ignored.
void on_tray_icon_event(platform::App& app, const platform::TrayIconEvent& event);

// A window's close button (UI thread). For "main": hides it and returns true (close prevented);
// when no tray shows the application, it quits instead (quit_application), so that nothing is
// left running out of reach. Any other window: returns false (it closes).
bool on_main_window_event(platform::App& app, CaptureState& capture, std::string_view label);

// A second start handed over (UI thread): brings main forward; arguments and folder unused.
void on_second_instance(platform::App& app, const std::vector<std::string>& args, const std::string& cwd);

// Ends the application with code 0, on the UI thread after everything posted before it.
void exit_app(platform::App& app);

// The quit path of the tray and of quit_app, from any thread, in this order: hide main (when
// present), close the live-review and Compass capture windows, stop the running sidecar script
// (clip_stop_run), exit 0.
void quit_application(platform::App& app, CaptureState& capture);

}  // namespace velkor
