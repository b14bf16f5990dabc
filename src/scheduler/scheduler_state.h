// The nightly schedule's state document, `scheduler.json` under the application data folder:
// loaded with a default on first use and a reset document for a damaged file, saved completed,
// bounded and replaced atomically.
#pragma once
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "records/record_lock.h"

namespace velkor::scheduler {

RecordLock& scheduler_state_lock();

inline constexpr std::string_view kSchedulerBusyText = "定时任务状态文件被占用（上一次写入未完成），请稍后再试";

Json default_scheduler_state();
Json corrupt_reset_state();

// The document's JSON text: the file's own text when it holds an object, the reset document's
// compact text when it does not, the default's (written to the file) when there is no file.
Result<std::string> scheduler_state(RecordLock& lock = scheduler_state_lock());

// Checks, completes and bounds the document and replaces the file with its compact text.
Result<void> scheduler_state_save(std::string_view state, RecordLock& lock = scheduler_state_lock());

}  // namespace velkor::scheduler
