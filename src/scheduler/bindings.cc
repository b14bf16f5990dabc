// Command bodies of this folder. A body not built yet answers "尚未实现: {name}".
#include "lib/command_bodies.h"

namespace velkor::commands {

VELKOR_COMMAND(scheduler_state) { return not_built("scheduler_state"); }
VELKOR_COMMAND(scheduler_state_save) { return not_built("scheduler_state_save"); }
VELKOR_COMMAND(feishu_webhook_post) { return not_built("feishu_webhook_post"); }

}  // namespace velkor::commands
