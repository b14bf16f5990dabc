// Command bodies of this folder. A body not built yet answers "尚未实现: {name}".
#include "lib/command_bodies.h"

namespace velkor::commands {

VELKOR_COMMAND(llm_chat) { return not_built("llm_chat"); }
VELKOR_COMMAND(llm_chat_stream) { return not_built("llm_chat_stream"); }
VELKOR_COMMAND(api_login) { return not_built("api_login"); }
VELKOR_COMMAND(api_register) { return not_built("api_register"); }
VELKOR_COMMAND(api_send_code) { return not_built("api_send_code"); }
VELKOR_COMMAND(api_quota) { return not_built("api_quota"); }
VELKOR_COMMAND(api_get_sync) { return not_built("api_get_sync"); }
VELKOR_COMMAND(api_put_sync) { return not_built("api_put_sync"); }
VELKOR_COMMAND(api_post_transcript) { return not_built("api_post_transcript"); }

}  // namespace velkor::commands
