// Command bodies of this folder. A body not built yet answers "尚未实现: {name}".
#include "lib/command_bodies.h"

namespace velkor::commands {

VELKOR_COMMAND(quit_app) { return not_built("quit_app"); }

}  // namespace velkor::commands
