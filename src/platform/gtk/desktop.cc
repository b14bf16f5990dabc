// run_desktop: single instance, GTK, the main window, the setup hook, the event loop.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/thread_turns.h"
#include "platform/gtk/gtk_app.h"
#include "platform/gtk/page_fonts.h"
#include "platform/gtk/secret_store.h"
#include "platform/gtk/single_instance_glue.h"
#include "platform/gtk/test_hooks.h"

namespace velkor::platform {
namespace {

// A graphics device the web process can paint with: a DRM render node or the NVIDIA driver's device.
bool has_gpu_device() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return std::filesystem::exists("/dev/nvidiactl", ec);
}

// Without a graphics device the web process's GL is a software rasteriser, and painting the page
// through it takes several times longer than the web engine's own CPU painting of the same page.
// A choice already made in the environment is kept. Called before any thread that reads the
// environment exists; the web processes inherit it.
void paint_on_cpu_without_gpu() {
  if (std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING") || has_gpu_device()) return;
  ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
}

}  // namespace

int run_desktop(const DesktopConfig& config, DesktopHooks hooks) {
  paint_on_cpu_without_gpu();
  // A later start hands over to the running one and ends before it touches the display.
  auto dir = instance_dir(config.identifier);
  if (!dir) {
    std::fprintf(stderr, "[velkor] single instance: %s\n", dir.error().c_str());
    return 1;
  }
  char cwd[PATH_MAX] = "";
  if (!::getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
  auto claim = claim_single_instance(*dir, config.identifier, Handover{config.args, cwd});
  if (!claim) {
    std::fprintf(stderr, "[velkor] single instance: %s\n", claim.error().c_str());
    return 1;
  }
  if (!*claim) return 0;
  std::unique_ptr<InstanceLock> lock = std::move(*claim);
  gtk::stand_in_page_fonts(*dir / (config.identifier + "-fonts.conf"));
  gtk::secret_store_probe_in_background();
  // The UI thread passes every command and reply on: short turns, so that it wakes promptly on a
  // busy machine (the threads and processes it starts keep the usual turns).
  ask_for_short_turns();

  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "[velkor] running the application failed: cannot open the display\n");
    return 1;
  }
  auto app = std::make_shared<gtk::GtkApp>(config, std::move(hooks));
  gtk::enable_test_hooks(*app);
  gtk::serve_second_instances(app, *lock);

  if (auto r = app->build_window(config.main_window); !r) {
    std::fprintf(stderr, "[velkor] running the application failed: %s\n", r.error().c_str());
    return 1;
  }
  if (const auto& ready = app->hooks().on_ready) {
    CreateTray create_tray = [&app](TraySpec desc) { return app->create_tray(std::move(desc)); };
    if (auto r = ready(app, create_tray); !r) {
      std::fprintf(stderr, "Failed to setup app: %s\n", r.error().c_str());
      return 1;
    }
  }
  gtk_main();

  // Clean-up: the main window and its web view released, the socket removed. The lock itself
  // stays held (the accepting thread still uses it) until the process ends.
  (void)app->close_window("main");
  ::unlink(lock->socket_path().c_str());
  (void)lock.release();
  return app->exit_code();
}

}  // namespace velkor::platform
