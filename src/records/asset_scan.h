// The saved-items index: run artifacts, then clip and studio batches (folders of the clip folder
// holding `edit_list.json`), then diagnosis records, each group newest first, at most 2000 items.
// Reads only: it writes nothing and takes no lock.
#pragma once
#include <cstddef>

#include "core/json.h"
#include "core/result.h"

namespace velkor::records {

inline constexpr std::size_t kAssetScanCap = 2000;

Result<Json> asset_scan();

}  // namespace velkor::records
