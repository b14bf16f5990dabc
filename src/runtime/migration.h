// Start-up migration of the runtime supplied beside the program into the per-user runtime folder.
#pragma once
#include "platform/app.h"

namespace velkor {

// Started once by the shell's setup hook on a thread of its own that nobody waits for. When the
// program carries a "runtime-bundle" and the per-user runtime has no interpreter yet, copies the
// bundle there and records its version; reports with "[runtime] " lines on standard output. Never
// fails towards its caller.
void migrate_runtime_bundle(platform::AppHandle app);

}  // namespace velkor
