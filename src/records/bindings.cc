// Command bodies of this folder. A body not built yet answers "尚未实现: {name}".
#include "lib/command_bodies.h"

namespace velkor::commands {

VELKOR_COMMAND(append_event_log) { return not_built("append_event_log"); }
VELKOR_COMMAND(journal_append) { return not_built("journal_append"); }
VELKOR_COMMAND(journal_read) { return not_built("journal_read"); }
VELKOR_COMMAND(journal_list) { return not_built("journal_list"); }
VELKOR_COMMAND(artifact_write) { return not_built("artifact_write"); }
VELKOR_COMMAND(artifact_read) { return not_built("artifact_read"); }
VELKOR_COMMAND(diag_save) { return not_built("diag_save"); }
VELKOR_COMMAND(diag_list) { return not_built("diag_list"); }
VELKOR_COMMAND(asset_scan) { return not_built("asset_scan"); }
VELKOR_COMMAND(open_external) { return not_built("open_external"); }
VELKOR_COMMAND(asr_transcribe) { return not_built("asr_transcribe"); }

}  // namespace velkor::commands
