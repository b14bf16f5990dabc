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

// What journal_read reads of a journal at most, and the size up to which journal_list summarises a
// journal from its whole text. Journals hold short event lines: a review run writes some tens of
// them, a deep-mode run its turns (at most ten model replies, tool results cut to 2,000
// characters), the nightly schedule's journal gains a few KB a night. 32 MiB is far past all of
// them; a journal past it is damage or a planted file.
inline constexpr std::size_t kJournalReadLimit = 32 * 1024 * 1024;
inline constexpr std::string_view kJournalTooLargeText = "读 journal 失败: 文件超过 32 MiB";
// What journal_list reads of a journal past kJournalReadLimit: its last 64 KiB, from the first line
// that starts in them. Such a journal's summary counts the events of that part alone.
inline constexpr std::size_t kJournalTailBytes = 64 * 1024;

// The `journal` folder under the application data folder, created with its parents.
Result<fs::path> journal_dir();

// Appends the event (the JSON text of one object) and answers the number of non-blank lines the
// journal then holds.
Result<std::int64_t> journal_append(std::string_view run_id, std::string_view event,
                                    RecordLock& lock = journal_lock());

// The values of the journal's lines that parse, in file order; [] when there is no journal. Only a
// regular file inside the data folder is read, and at most kJournalReadLimit bytes
// (kJournalTooLargeText).
Result<Json> journal_read(std::string_view run_id);

// One summary per `*.jsonl` entry, oldest first:
// {events, finished, last_type, run_id, updated_ms}. A journal that cannot be read has no `events`
// but `read_error`, the failure as journal_read words it (finished false, last_type "").
Result<Json> journal_list();

}  // namespace velkor::records
