// A process-wide lock around blocking record-file work that remembers a holder that failed
// midway: when a holder leaves by an exception, the lock is broken for the rest of the process and
// every later taker learns it (and answers with its own failure text) instead of working on files
// that may be half-written.
#pragma once
#include <atomic>
#include <exception>
#include <mutex>

namespace velkor {

class RecordLock {
 public:
  RecordLock() = default;
  RecordLock(const RecordLock&) = delete;
  RecordLock& operator=(const RecordLock&) = delete;

  // Holds the lock for its own lifetime. Check broken() right after taking it.
  class Guard {
   public:
    explicit Guard(RecordLock& lock) : lock_(lock), held_(lock.mutex_), unwinding_(std::uncaught_exceptions()) {}
    ~Guard() {
      // Leaving by an exception: the protected files may be in any state.
      if (std::uncaught_exceptions() > unwinding_) lock_.broken_.store(true);
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    bool broken() const { return lock_.broken_.load(); }

   private:
    RecordLock& lock_;
    std::unique_lock<std::mutex> held_;
    int unwinding_;
  };

  bool broken() const { return broken_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> broken_{false};
};

}  // namespace velkor
