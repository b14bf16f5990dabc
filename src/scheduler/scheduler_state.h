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

// What scheduler_state reads at most. A save keeps 200 incidents (their details cut short by the
// page) and 50 deliveries besides a few jobs: some hundred KB at the very most; 4 MiB is far past it.
inline constexpr std::size_t kSchedulerStateReadLimit = 4 * 1024 * 1024;
inline constexpr std::string_view kSchedulerTooLargeText = "读定时任务状态失败: 文件超过 4 MiB";
inline constexpr std::string_view kSchedulerSaveTooLargeText = "写定时任务状态失败: 内容超过 4 MiB";

Json default_scheduler_state();
Json corrupt_reset_state();

// The document's JSON text: the file's own text when it holds an object, the reset document's
// compact text when it does not, the default's (written to the file) when there is no file.
Result<std::string> scheduler_state(RecordLock& lock = scheduler_state_lock());

// Checks, completes and bounds the document and replaces the file with its compact text, through a
// temporary file of its own that a failed save removes.
Result<void> scheduler_state_save(std::string_view state, RecordLock& lock = scheduler_state_lock());

}  // namespace velkor::scheduler
