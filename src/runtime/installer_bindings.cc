// Command bodies of the runtime installer.
#include "lib/command_bodies.h"
#include "runtime/installer.h"

namespace velkor::commands {

VELKOR_COMMAND(runtime_install) {
  // A missing "skip" option becomes an empty list.
  std::vector<std::string> skip = args.opt_text_list("skip").value_or(std::vector<std::string>{});
  auto started = installer::start_install(installer::default_options(std::move(skip)), installer::process_flags(),
                                          installer::app_emitter(ctx.app));
  if (!started) return fail(started.error());
  return Json(nullptr);
}

VELKOR_COMMAND(runtime_stop) {
  // Sets the cancel flag of the same process_flags() that runtime_install handed to start_install,
  // and returns without waiting.
  installer::process_flags().cancel.store(true);
  return Json(nullptr);
}

}  // namespace velkor::commands
