// Run journals: one JSON-lines file per run in the `journal` folder, appended to one event object
// at a time, read back in file order and listed with a short summary of each.
#pragma once
#include <cstdint>
#include <string_view>

#include "core/fs.h"
#include "core/json.h"
#include "core/result.h"
#include "records/record_lock.h"

namespace velkor::records {

// The lock shared by all appends to all journals in this process.
RecordLock& journal_lock();

inline constexpr std::string_view kJournalLockBrokenText = "journal 锁中毒";

// The `journal` folder under the application data folder, created with its parents.
Result<fs::path> journal_dir();

// Appends the event (the JSON text of one object) and answers the number of non-blank lines the
// journal then holds.
Result<std::int64_t> journal_append(std::string_view run_id, std::string_view event,
                                    RecordLock& lock = journal_lock());

// The values of the journal's lines that parse, in file order; [] when there is no journal.
Result<Json> journal_read(std::string_view run_id);

// One summary per `*.jsonl` entry, oldest first:
// {events, finished, last_type, run_id, updated_ms}.
Result<Json> journal_list();

}  // namespace velkor::records
