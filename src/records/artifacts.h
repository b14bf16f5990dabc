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

// What artifact_read reads at most. Artifacts are a run's transcript, back-end text, report and
// chat transcript: a captured text is at most 16 MiB (the capture's pull limit) and a typed or
// transcribed one is far smaller, so twice that leaves room for any of them.
inline constexpr std::size_t kArtifactReadLimit = 32 * 1024 * 1024;
inline constexpr std::string_view kArtifactTooLargeText = "读产物失败: 文件超过 32 MiB";

// The artifact's text, or nullopt when there is no such artifact. Only a regular file is read
// ("读产物失败: 不是普通文件"), and at most kArtifactReadLimit bytes (kArtifactTooLargeText).
Result<std::optional<std::string>> artifact_read(std::string_view run_id, std::string_view name);

// Stores the record text unchanged in a new file "diag-{ms}.json" and answers its name. `now_ms`
// is the save time; when a record of that millisecond exists already, the next free millisecond
// is taken, so every save keeps its own file.
Result<std::string> diag_save(std::string_view record, std::int64_t now_ms);

// What diag_list reads of one record at most. The page stores a diagnosis as its problem (300
// characters), resolution (1,200) and four actions (120 each), a few KB of JSON; 1 MiB is far past it.
inline constexpr std::size_t kDiagRecordReadLimit = 1024 * 1024;

// The texts of the newest records, newest first: `limit` brought into 1..20, 5 when absent. A
// record that cannot be read (a link, a file past kDiagRecordReadLimit) still uses up its place; it is
// left out and said on standard error.
Result<Json> diag_list(std::optional<std::int64_t> limit);

// "diag-" ... ".json", compared case-sensitively.
bool is_diag_record_name(std::string_view name);

}  // namespace velkor::records
