// Command bodies of this folder. A body not built yet answers "尚未实现: {name}".
#include "lib/command_bodies.h"

namespace velkor::commands {

VELKOR_COMMAND(get_capture) { return not_built("get_capture"); }
VELKOR_COMMAND(stop_capture) { return not_built("stop_capture"); }
VELKOR_COMMAND(start_capture) { return not_built("start_capture"); }
VELKOR_COMMAND(start_compass_capture) { return not_built("start_compass_capture"); }
VELKOR_COMMAND(start_competitor_capture) { return not_built("start_competitor_capture"); }
VELKOR_COMMAND(close_competitor_capture) { return not_built("close_competitor_capture"); }

}  // namespace velkor::commands
