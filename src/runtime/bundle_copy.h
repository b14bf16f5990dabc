// The inner steps of the start-up runtime migration, with the places and the output stream as
// parameters.
#pragma once
#include <ostream>

#include "core/result.h"
#include "runtime/layout.h"

namespace velkor {

// Copies the folder tree: target folders are created with their parents, files replace files of
// the same name, symbolic links are copied as links. The first failure ends the copy with the
// operating system's text; nothing is rolled back.
Result<void> copy_dir_recursive(const fs::path& source, const fs::path& target);

// The migration itself: writes its "[runtime] " lines to `out`.
void migrate_bundle(const Places& places, std::ostream& out);

}  // namespace velkor
