#include "lib/worker_pool.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "core/thread_turns.h"

namespace velkor {
namespace {

struct Pool {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> queue;

  Pool() {
    for (std::size_t i = 0; i < kShortTaskWorkers; ++i) std::thread([this] { work(); }).detach();
  }

  void work() {
    ask_for_short_turns();  // a short command and its reply should not wait for a long turn
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return !queue.empty(); });
        task = std::move(queue.front());
        queue.pop_front();
      }
      try {
        task();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "[velkor] worker task failed: %s\n", e.what());
      } catch (...) {
        std::fprintf(stderr, "[velkor] worker task failed\n");
      }
    }
  }
};

// Never destroyed: detached workers may still be waiting on it while the process exits.
Pool& pool() {
  static Pool* p = new Pool();
  return *p;
}

}  // namespace

void run_on_worker_pool(std::function<void()> task) {
  Pool& p = pool();
  {
    std::lock_guard lock(p.mu);
    p.queue.push_back(std::move(task));
  }
  p.cv.notify_one();
}

}  // namespace velkor
