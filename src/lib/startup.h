// Start-up and the setup hook.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "capture/capture_state.h"
#include "core/result.h"
#include "platform/app.h"
#include "platform/desktop.h"

namespace velkor {

// What the setup hook starts besides the tray; replaceable in tests.
struct SetupServices {
  std::function<void(platform::AppHandle)> migrate;        // default: migrate_runtime_bundle
  std::function<void(platform::AppHandle)> arm_self_test;  // default: arm_self_test
};

// The tray icon: the menu "show", "quit", the tooltip, the icon, and the shell's two handlers.
platform::TraySpec make_tray_spec(const platform::AppHandle& app, const std::shared_ptr<CaptureState>& capture,
                                  std::string icon_png);

// The setup hook, on the UI thread once the main window exists, in this order: start the runtime
// migration on a detached thread of its own, create the tray, arm the self-test. A tray failure
// is returned (the steps after it do not run).
Result<void> setup_app(const platform::AppHandle& app, const std::shared_ptr<CaptureState>& capture,
                       const std::string& icon_png, const platform::CreateTray& create_tray,
                       const SetupServices& services = {});

// The process's main function: builds the configuration on a thread with an 8 MiB stack,
// installs the command handler and the hooks and runs the desktop event loop. Returns the exit
// code (101 when the configuration cannot be built).
int run_app(int argc, char** argv);

}  // namespace velkor
