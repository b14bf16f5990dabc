// Run artifacts (named texts of a run, `artifacts/<runId>/<name>.txt`) and diagnosis records
// (`diag/diag-<ms>.json`, one file per save).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/fs.h"
#include "core/json.h"
#include "core/result.h"

namespace velkor::records {

Result<fs::path> artifacts_dir();
Result<fs::path> diag_dir();

// Writes the whole text and answers the file's full path.
Result<std::string> artifact_write(std::string_view run_id, std::string_view name, std::string_view content);

// The artifact's text, or nullopt when there is no such artifact.
Result<std::optional<std::string>> artifact_read(std::string_view run_id, std::string_view name);

// Stores the record text unchanged in a new file "diag-{ms}.json" and answers its name. `now_ms`
// is the save time; when a record of that millisecond exists already, the next free millisecond
// is taken, so every save keeps its own file.
Result<std::string> diag_save(std::string_view record, std::int64_t now_ms);

// The texts of the newest records, newest first: `limit` brought into 1..20, 5 when absent.
Result<Json> diag_list(std::optional<std::int64_t> limit);

// "diag-" ... ".json", compared case-sensitively.
bool is_diag_record_name(std::string_view name);

}  // namespace velkor::records
