#include "platform/event_batch.h"

#include <gtest/gtest.h>

namespace velkor::platform {
namespace {

std::vector<std::string> payloads(const std::vector<EventBatch::Item>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.event + " " + i.payload_json);
  return out;
}

// Only the event that makes an empty batch non-empty asks for a delivery; groups keep their order
// among single events.
TEST(EventBatch, GroupsJoinInOrderAndOnlyTheFirstOfATurnAsksForDelivery) {
  EventBatch batch;
  EXPECT_FALSE(batch.add_json_all("d", {}));
  EXPECT_TRUE(batch.add_json_all("d", {"1", "2"}));
  EXPECT_FALSE(batch.add_json("e", "3"));
  EXPECT_FALSE(batch.add_json_all("d", {"4", "5"}));
  EXPECT_EQ(payloads(batch.take()), (std::vector<std::string>{"d 1", "d 2", "e 3", "d 4", "d 5"}));
  EXPECT_TRUE(batch.add_json("e", "6"));
  EXPECT_FALSE(batch.add_json_all("d", {"7"}));
  EXPECT_EQ(payloads(batch.take()), (std::vector<std::string>{"e 6", "d 7"}));
  EXPECT_TRUE(batch.take().empty());
}

}  // namespace
}  // namespace velkor::platform
