// Command bodies of this folder. A body not built yet answers "尚未实现: {name}".
#include "lib/command_bodies.h"

namespace velkor::commands {

VELKOR_COMMAND(preflight) { return not_built("preflight"); }
VELKOR_COMMAND(fetch_backend_data) { return not_built("fetch_backend_data"); }

}  // namespace velkor::commands
