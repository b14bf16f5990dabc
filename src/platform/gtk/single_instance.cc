// The first instance's side of the single-instance hand-over: a thread accepts later starts on
// the socket and hands each one's arguments and folder to the shell's hook on the UI thread.
#include <cstdio>
#include <thread>

#include "platform/gtk/gtk_app.h"
#include "platform/gtk/single_instance_glue.h"

namespace velkor::platform::gtk {

void serve_second_instances(const std::shared_ptr<GtkApp>& app, InstanceLock& lock) {
  std::thread([app, &lock] {
    for (;;) {
      auto handover = lock.accept_handover();
      if (!handover) {
        std::fprintf(stderr, "[velkor] second start: %s\n", handover.error().c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      app->post_to_ui([app, h = std::move(*handover)] {
        if (const auto& hook = app->hooks().on_second_instance) hook(app, h.args, h.cwd);
      });
    }
  }).detach();
}

}  // namespace velkor::platform::gtk
