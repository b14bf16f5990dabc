// What a desktop backend offers beyond `App`: the tray, and the event loop that start-up hands
// the main thread to. The shell (lib/) fills in the hooks; the backend calls them.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "platform/app.h"

namespace velkor::platform {

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Pressed, Released };

// A mouse event on the tray icon.
struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Released;
};

struct TrayMenuItem {
  std::string id;
  std::string text;
};

// The tray icon: image (PNG bytes), tooltip, menu (opened by the backend on a right click only)
// and its handlers, called on the UI thread.
struct TraySpec {
  std::string icon_png;
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
  std::function<void(std::string_view id)> on_menu;
  std::function<void(const TrayIconEvent&)> on_icon;
};

using CreateTray = std::function<Result<void>(TraySpec)>;
using Responder = std::function<void(Result<OrderedJson>)>;

struct DesktopHooks {
  // A page command that is not one of the layer's own. Called on the UI thread; `respond` may be
  // called later from any thread, exactly once.
  std::function<void(const AppHandle&, std::string name, Json args, Responder respond)> on_command;
  // A window's close button: true prevents the close. UI thread.
  std::function<bool(const AppHandle&, std::string_view label)> on_close_requested;
  // A later start handed over its arguments and working directory. UI thread.
  std::function<void(const AppHandle&, const std::vector<std::string>& args, const std::string& cwd)>
      on_second_instance;
  // Runs once on the UI thread when the loop is ready and the main window exists. A failure ends
  // the application with "Failed to setup app: {text}".
  std::function<Result<void>(const AppHandle&, const CreateTray&)> on_ready;
};

struct DesktopConfig {
  std::string identifier;     // application identifier: names the single-instance files
  std::string version;        // answered to the page's version request
  WindowSpec main_window;     // label "main", url relative to the app origin ("index.html")
  std::string icon_png;       // the default window icon (32 x 32 RGBA)
  std::vector<std::string> args;  // this start's command-line arguments (program name excluded)
};

// Claims the single instance (a later start hands over and this returns 0), builds the main
// window and runs the event loop on the calling thread until an exit is asked for; returns the
// exit code. Implemented by the desktop backend.
int run_desktop(const DesktopConfig& config, DesktopHooks hooks);

}  // namespace velkor::platform
