// The event log: one compact, key-sorted JSON object per line in `event_log.jsonl` under the
// application data folder, with one older generation kept as `event_log.1.jsonl`.
#pragma once
#include <cstdint>

#include "core/json.h"
#include "core/result.h"
#include "records/record_lock.h"

namespace velkor::records {

inline constexpr std::uint64_t kEventLogRotateOver = 2 * 1024 * 1024;

// The lock shared by every append in this process.
RecordLock& event_log_lock();

// The line written for `event` at time `now_ms` (no line feed): {"ts": now_ms} with the event's
// members laid over it when the event is an object (an own `ts` wins), else {"event", "ts"}.
std::string event_log_line(const Json& event, std::int64_t now_ms);

// Appends one line, first renaming a log of more than 2 MiB to the backup name.
Result<void> append_event_log(const Json& event, std::int64_t now_ms, RecordLock& lock = event_log_lock());

}  // namespace velkor::records
