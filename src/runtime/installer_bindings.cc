// Command bodies of this folder. A body not built yet answers "尚未实现: {name}".
#include "lib/command_bodies.h"

namespace velkor::commands {

VELKOR_COMMAND(runtime_install) { return not_built("runtime_install"); }
VELKOR_COMMAND(runtime_stop) { return not_built("runtime_stop"); }

}  // namespace velkor::commands
