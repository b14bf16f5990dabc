// How the scheduler serves the threads that answer the page: short turns, so that on a busy
// machine a thread that wakes up to pass on a command or a reply gets a processor soon instead of
// waiting for a running task's longer turn to end.
#pragma once
#include <chrono>

namespace velkor {

// The turn asked for: the shortest the system grants.
inline constexpr std::chrono::microseconds kShortTurn{100};

// Asks for short turns for the calling thread (Linux 6.12 and later honour the request; earlier
// ones accept and ignore it). The thread's policy and nice value stay as they are, and threads
// and processes it starts later get the usual turns. False when the system refused.
bool ask_for_short_turns();

}  // namespace velkor
