// Command bodies of this folder. A body not built yet answers "尚未实现: {name}".
#include "lib/command_bodies.h"

namespace velkor::commands {

VELKOR_COMMAND(env_probe) { return not_built("env_probe"); }

}  // namespace velkor::commands
