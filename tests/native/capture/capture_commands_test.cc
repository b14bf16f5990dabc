/*
 * Tests take_capture on a CaptureState and the capture commands run by name through run_command.
 * Each kind's value is handed out once and is null after that. Samples are drained in arrival
 * order inside {"samples": [...]}. A kind not matched exactly is refused with the list of accepted
 * kinds. CommandsOnFake shares one CommandContext over a FakeApp, whose window operations show in
 * operations() only after drain_ui has run them.
 */
#include <gtest/gtest.h>

#include "capture/capture_commands.h"
#include "lib/dispatcher.h"
#include "platform/fake/fake_app.h"

namespace velkor {
namespace {

// The suffix every unknown-kind error ends with.
const std::string kWrongKind = "（应为 transcript / backend / competitor_rooms / competitor_samples）";

TEST(GetCapture, HandsEachValueOutOnce) {
  CaptureState s;
  for (const char* kind : {"transcript", "backend", "lives", "competitor_rooms", "competitor_samples"}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(take_capture(s, kind), Json());
  }
  // replace keeps only the latest value, so the first transcript is gone.
  s.transcript.replace(Json{{"text", "first"}});
  s.transcript.replace(Json{{"text", "second"}});
  s.lives.replace(Json::array());
  EXPECT_EQ(take_capture(s, "transcript"), (Json{{"text", "second"}}));
  EXPECT_EQ(take_capture(s, "transcript"), Json());
  EXPECT_EQ(take_capture(s, "lives"), Json::array());
  EXPECT_EQ(take_capture(s, "lives"), Json());
}

TEST(GetCapture, DrainsSamplesInOrderAndGivesNullForNone) {
  CaptureState s;
  s.competitor_samples.append(Json(1));
  s.competitor_samples.append(Json("two"));
  s.competitor_samples.append(Json{{"n", 3}});
  EXPECT_EQ(take_capture(s, "competitor_samples"), Json::parse(R"({"samples":[1,"two",{"n":3}]})"));
  EXPECT_EQ(take_capture(s, "competitor_samples"), Json());
  EXPECT_TRUE(s.competitor_samples.peek().empty());
}

TEST(GetCapture, RefusesOtherKindsWithTheKindUnchanged) {
  CaptureState s;
  s.transcript.replace(Json("kept"));
  // The kind must match exactly: case, surrounding spaces and truncated names are all refused.
  for (const char* kind : {"Transcript", " transcript", "", "competitor_sample", "ports"}) {
    SCOPED_TRACE(kind);
    auto r = take_capture(s, kind);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "未知的捕获类型: " + std::string(kind) + kWrongKind);
  }
  // A refused call leaves the stored values untouched.
  EXPECT_EQ(take_capture(s, "transcript"), Json("kept"));
}

struct CommandsOnFake : ::testing::Test {
  std::shared_ptr<platform::FakeApp> app = std::make_shared<platform::FakeApp>();
  CommandContext ctx{app, std::make_shared<CaptureState>()};
  Result<Json> run(std::string_view name, Json args = Json::object()) { return run_command(name, args, ctx); }
};

TEST_F(CommandsOnFake, CloseCompetitorCaptureClosesTheRecordedWindowOnce) {
  // With no competitor port recorded, the command does nothing and still returns null.
  EXPECT_EQ(run("close_competitor_capture"), Json());
  ctx.capture->competitor_port.replace(4300);
  ctx.capture->competitor_samples.append(Json(1));
  // The first close clears the recorded port, so the second finds nothing and only one close
  // operation follows. The samples survive the close.
  EXPECT_EQ(run("close_competitor_capture"), Json());
  EXPECT_EQ(run("close_competitor_capture"), Json());
  app->drain_ui();
  EXPECT_EQ(app->operations(), (std::vector<std::string>{"close(competitor_capture_4300)"}));
  EXPECT_EQ(run("get_capture", {{"kind", "competitor_samples"}}), Json::parse(R"({"samples":[1]})"));
}

TEST_F(CommandsOnFake, StopCaptureLeavesTheCompetitorWindowAndTheValues) {
  // stop_capture closes only the douyin and compass windows. The competitor port stays recorded,
  // and a value stored afterwards can still be taken.
  ctx.capture->douyin_port.replace(4101);
  ctx.capture->compass_port.replace(4102);
  ctx.capture->competitor_port.replace(4103);
  EXPECT_EQ(run("stop_capture"), Json());
  ctx.capture->backend.replace(Json("late"));
  EXPECT_EQ(run("get_capture", {{"kind", "backend"}}), Json("late"));
  app->drain_ui();
  EXPECT_EQ(app->operations(), (std::vector<std::string>{"close(douyin_capture_4101)", "close(compass_capture_4102)"}));
  EXPECT_EQ(ctx.capture->competitor_port.peek(), 4103);
}

TEST_F(CommandsOnFake, CompetitorStartArgumentsAreCheckedBeforeAnythingIsBound) {
  // intervalSecs must be a non-negative integer, so a fraction, a negative number and a string are
  // each refused at the argument check, before any port is recorded.
  for (Json interval : {Json(15.5), Json(-1), Json("15")}) {
    SCOPED_TRACE(dump(interval));
    auto r = run("start_competitor_capture", {{"mode", "search"}, {"url", "https://x/"}, {"intervalSecs", interval}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("invalid args `intervalSecs` for command `start_competitor_capture`"));
  }
  EXPECT_FALSE(ctx.capture->competitor_port.peek());
}

TEST_F(CommandsOnFake, StartCommandsRunThroughTheTable) {
  // A relative URL fails to parse, and no douyin port is stored.
  auto bad = run("start_capture", {{"url", "douyin"}});
  EXPECT_EQ((bad ? std::string() : bad.error()), "URL 非法: relative URL without a base");
  EXPECT_FALSE(ctx.capture->douyin_port.peek());

  // On success the command returns the bound port. The window is named after that port and is the
  // one recorded in competitor_port.
  auto port = run("start_competitor_capture", {{"mode", "monitor"}, {"url", "https://live.example/"}, {"intervalSecs", 3}});
  ASSERT_TRUE(port) << port.error();
  EXPECT_EQ(ctx.capture->competitor_port.peek(), port->get<std::uint16_t>());
  auto window = app->window("competitor_capture_" + dump(*port));
  ASSERT_TRUE(window);
  EXPECT_EQ(window->desc.title, "竞品监控 · 采集中");
}

}  // namespace
}  // namespace velkor
