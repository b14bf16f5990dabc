// Command bodies of this folder. A body not built yet answers "尚未实现: {name}".
#include "lib/command_bodies.h"

namespace velkor::commands {

VELKOR_COMMAND(clip_spawn) { return not_built("clip_spawn"); }
VELKOR_COMMAND(clip_stop) { return not_built("clip_stop"); }
VELKOR_COMMAND(clip_root) { return not_built("clip_root"); }
VELKOR_COMMAND(clip_write) { return not_built("clip_write"); }
VELKOR_COMMAND(clip_read) { return not_built("clip_read"); }
VELKOR_COMMAND(clip_list_dirs) { return not_built("clip_list_dirs"); }
VELKOR_COMMAND(clip_src_fingerprint) { return not_built("clip_src_fingerprint"); }
VELKOR_COMMAND(report_render) { return not_built("report_render"); }

}  // namespace velkor::commands
