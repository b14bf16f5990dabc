/*
 * Runs the setup hook: a detached thread cleans up torn writes and migrates the runtime bundle,
 * then the tray is created and the self-test is armed. The tray spec's handlers hold copies of the
 * app handle and of the shared capture state, and pass them to the shell hooks on each menu or
 * icon event. The migration and self-test steps can be replaced through SetupServices, which tests
 * use.
 */
#include "lib/startup.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "lib/self_test.h"
#include "lib/shell_hooks.h"
#include "records/record_files.h"
#include "runtime/migration.h"

namespace velkor {

platform::TraySpec make_tray_spec(const platform::AppHandle& app, const std::shared_ptr<CaptureState>& capture,
                                  std::string icon_png) {
  platform::TraySpec desc;
  desc.icon_png = std::move(icon_png);
  desc.tooltip = std::string(kTrayTooltip);
  desc.menu = {{std::string(kTrayShowId), std::string(kTrayShowText)},
               {std::string(kTrayQuitId), std::string(kTrayQuitText)}};
  desc.on_menu = [app, capture](std::string_view id) { on_tray_menu_event(*app, *capture, id); };
  desc.on_icon = [app](const platform::TrayIconEvent& e) { on_tray_icon_event(*app, e); };
  return desc;
}

Result<void> setup_app(const platform::AppHandle& app, const std::shared_ptr<CaptureState>& capture,
                       const std::string& icon_png, const platform::CreateTray& create_tray,
                       const SetupServices& services) {
  // An empty function in services falls back to the built-in migration.
  auto migrate = services.migrate ? services.migrate : migrate_runtime_bundle;
  try {
    // The start time is taken before the thread starts, so the cleanup receives the moment setup
    // began and not the moment its thread got to run.
    std::int64_t started_ms = now_unix_ms();
    std::thread([migrate, app, started_ms] {
      // what writes killed by the last run's end left behind
      if (auto root = app_data_root_path()) records::remove_torn_writes(*root, started_ms);
      migrate(app);
    }).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "[velkor] failed to spawn thread: %s\n", e.what());
    // Failing to create this thread aborts the whole process, unlike the self-test thread, whose
    // failure is only reported.
    std::abort();
  }
  if (auto r = create_tray(make_tray_spec(app, capture, icon_png)); !r) return fail(r.error());
  (services.arm_self_test ? services.arm_self_test : arm_self_test)(app);
  return {};
}

}  // namespace velkor
