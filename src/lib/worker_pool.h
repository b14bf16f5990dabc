// A small fixed set of worker threads for short command tasks. Tasks run in the order they were
// queued, each on whichever worker is free first. The threads start on the first task and live
// as long as the process.
#pragma once
#include <cstddef>
#include <functional>

namespace velkor {

// The number of workers the shared pool runs.
inline constexpr std::size_t kShortTaskWorkers = 4;

// Queues a task for the shared pool of short-task workers. Never runs it on the calling thread.
void run_on_worker_pool(std::function<void()> task);

}  // namespace velkor
