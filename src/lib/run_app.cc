// run_app lives in a file of its own: it is the one piece of lib/ that needs a desktop backend
// (platform::run_desktop), so the headless tools and tests never pull it in.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "lib/app_config.h"
#include "lib/dispatcher.h"
#include "lib/shell_hooks.h"
#include "lib/startup.h"

namespace velkor {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
  Result<AppConfig> config = fail("not built");
};

void* build_context(void* p) {
  static_cast<ContextJob*>(p)->config = load_app_config();
  return nullptr;
}

// Builds the application configuration on a thread with an 8 MiB stack and waits for it.
Result<AppConfig> build_context_on_big_stack() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int err = pthread_create(&thread, &attr, build_context, &job);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    std::fprintf(stderr, "[velkor] unable to create thread with 8MiB stack: %s\n", std::strerror(err));
    std::abort();
  }
  pthread_join(thread, nullptr);
  return std::move(job.config);
}

}  // namespace

int run_app(int argc, char** argv) {
  // The one capture store, shared by every command and hook for the life of the process.
  auto capture = std::make_shared<CaptureState>();

  platform::DesktopHooks hooks;
  hooks.on_command = [capture](const platform::AppHandle& app, std::string name, Json args,
                               platform::Responder respond) {
    if (!dispatch_command(name, std::move(args), respond, CommandContext{app, capture}))
      respond(fail(command_not_found_text(name)));
  };
  hooks.on_close_requested = [capture](const platform::AppHandle& app, std::string_view label) {
    return on_main_window_event(*app, *capture, label);
  };
  hooks.on_second_instance = [](const platform::AppHandle& app, const std::vector<std::string>& args,
                                const std::string& cwd) { on_second_instance(*app, args, cwd); };

  auto config = build_context_on_big_stack();
  if (!config) {
    std::fprintf(stderr, "[velkor] the generated application context failed during creation: %s\n",
                 config.error().c_str());
    return 101;
  }
  hooks.on_ready = [capture, icon = config->icon_png](const platform::AppHandle& app,
                                                      const platform::CreateTray& create_tray) {
    return setup_app(app, capture, icon, create_tray);
  };

  platform::DesktopConfig desktop;
  desktop.identifier = config->identifier;
  desktop.version = config->version;
  desktop.main_window = config->main_window;
  desktop.icon_png = config->icon_png;
  for (int i = 1; i < argc; ++i) desktop.args.emplace_back(argv[i]);
  return platform::run_desktop(desktop, std::move(hooks));
}

}  // namespace velkor
