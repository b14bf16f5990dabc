#include "core/thread_turns.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace velkor {
namespace {

// The kernel's struct sched_attr (its first version, 48 bytes); the C library has no wrapper.
struct SchedAttr {
  std::uint32_t size;
  std::uint32_t policy;
  std::uint64_t flags;
  std::int32_t nice;
  std::uint32_t priority;
  std::uint64_t runtime;  // for the time-sharing policies: the turn asked for
  std::uint64_t deadline;
  std::uint64_t period;
};
constexpr std::uint32_t kPolicyNormal = 0, kPolicyBatch = 3;
constexpr std::uint64_t kResetOnFork = 0x01;

}  // namespace

bool ask_for_short_turns() {
  SchedAttr attr{};
  if (::syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0) return false;
  // only the time-sharing policies have turns to shorten
  if (attr.policy != kPolicyNormal && attr.policy != kPolicyBatch) return false;
  attr.size = sizeof attr;
  attr.flags = kResetOnFork;  // what this thread starts keeps the usual turns
  attr.runtime = static_cast<std::uint64_t>(std::chrono::nanoseconds(kShortTurn).count());
  return ::syscall(SYS_sched_setattr, 0, &attr, 0) == 0;
}

}  // namespace velkor
