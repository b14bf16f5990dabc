#include "runtime/migration.h"

namespace velkor {

// Nothing to migrate yet.
void migrate_runtime_bundle(platform::AppHandle) {}

}  // namespace velkor
