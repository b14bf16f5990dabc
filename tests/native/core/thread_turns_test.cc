#include "core/thread_turns.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <thread>

namespace velkor {
namespace {

// The kernel's struct sched_attr, first version.
struct SchedAttr {
  std::uint32_t size, policy;
  std::uint64_t flags;
  std::int32_t nice;
  std::uint32_t priority;
  std::uint64_t runtime, deadline, period;
};

SchedAttr attr_of_this_thread() {
  SchedAttr attr{};
  EXPECT_EQ(::syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0), 0);
  return attr;
}

TEST(ThreadTurns, ShortTurnsKeepTheNiceValueAndAreNotInherited) {
  std::thread([] {
    // a thread that runs at a lower priority keeps it
    ASSERT_EQ(::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 5), 0);
    const SchedAttr before = attr_of_this_thread();
    ASSERT_TRUE(ask_for_short_turns());
    const SchedAttr after = attr_of_this_thread();
    EXPECT_EQ(after.policy, 0u);  // still the normal policy
    EXPECT_EQ(after.nice, 5);
    // kernels that know custom turns report the one asked for
    if (after.runtime != before.runtime) {
      EXPECT_EQ(after.runtime, static_cast<std::uint64_t>(std::chrono::nanoseconds(kShortTurn).count()));
    }
    // a thread started from here gets the usual turn again
    std::thread([&] { EXPECT_EQ(attr_of_this_thread().runtime, before.runtime); }).join();
  }).join();
}

}  // namespace
}  // namespace velkor
