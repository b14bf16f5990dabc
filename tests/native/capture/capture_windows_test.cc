/*
 * Checks that close_capture_windows closes the live-review and compass capture windows through the
 * fake app, empties those two port slots and leaves the competitor slot as it was.
 */
#include "capture/capture_windows.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_app.h"

namespace velkor {
namespace {

TEST(CloseCaptureWindows, ClosesLiveReviewAndCompassAndEmptiesTheirSlots) {
  auto app = std::make_shared<platform::FakeApp>();
  CaptureState state;
  state.douyin_port.replace(4101);
  state.compass_port.replace(4102);
  state.competitor_port.replace(4103);
  close_capture_windows(*app, state);
  // Runs the UI work the call left pending, so operations() holds every close before the list is
  // compared.
  app->drain_ui();
  EXPECT_EQ(app->operations(), (std::vector<std::string>{"close(douyin_capture_4101)", "close(compass_capture_4102)"}));
  EXPECT_FALSE(state.douyin_port.peek());
  EXPECT_FALSE(state.compass_port.peek());
  EXPECT_EQ(state.competitor_port.peek(), 4103);
}

TEST(CloseCaptureWindows, NothingOpenClosesNothing) {
  auto app = std::make_shared<platform::FakeApp>();
  CaptureState state;
  close_capture_windows(*app, state);
  app->drain_ui();
  EXPECT_TRUE(app->operations().empty());
}

}  // namespace
}  // namespace velkor
