// Command bodies of this folder.
#include "lib/command_bodies.h"
#include "lib/shell_hooks.h"

namespace velkor::commands {

// Quits the application; the page may not receive the answer before the process ends.
VELKOR_COMMAND(quit_app) {
  quit_application(*ctx.app, *ctx.capture);
  return Json(nullptr);
}

}  // namespace velkor::commands
