// Start-up migration of a runtime supplied with the installer.
#pragma once
#include "platform/app.h"

namespace velkor {

// Runs on a thread of its own started by the setup hook; returns when the migration is done.
void migrate_runtime_bundle(platform::AppHandle app);

}  // namespace velkor
