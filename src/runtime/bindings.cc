// Command bodies of this folder.
#include "lib/command_bodies.h"
#include "runtime/env_probe.h"

namespace velkor::commands {

VELKOR_COMMAND(env_probe) { return probe_runtime(current_places()); }

}  // namespace velkor::commands
