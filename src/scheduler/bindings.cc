// Command bodies of the schedule: thin wrappers over the scheduler state and the webhook post.
#include "lib/command_bodies.h"
#include "scheduler/scheduler_state.h"

namespace velkor::commands {

namespace s = velkor::scheduler;

VELKOR_COMMAND(scheduler_state) {
  auto text = s::scheduler_state();
  if (!text) return fail(text.error());
  return Json(*text);
}

VELKOR_COMMAND(scheduler_state_save) {
  auto saved = s::scheduler_state_save(args.text("state"));
  if (!saved) return fail(saved.error());
  return Json();
}

VELKOR_COMMAND(feishu_webhook_post) { return not_built("feishu_webhook_post"); }

}  // namespace velkor::commands
