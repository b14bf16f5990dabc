// Command bodies of the schedule: thin wrappers over the scheduler state and the webhook post.
#include "lib/command_bodies.h"
#include "scheduler/scheduler_state.h"
#include "scheduler/webhook.h"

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

VELKOR_COMMAND(feishu_webhook_post) {
  std::string url = args.text("url");
  std::string text = args.text("text");
  auto body = s::feishu_webhook_post(url, text);
  if (!body) return fail(body.error());
  return Json(*body);
}

}  // namespace velkor::commands
