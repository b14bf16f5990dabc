/*
 * Tests for opening capture windows and the checks around them. The fixture owns a fake
 * application, shared capture state and an IO thread, and each test builds a `CaptureEnv` from
 * them. A test starts a review, Compass or competitor flow, then runs the fake UI thread's queued
 * tasks with `drain_ui`. It then inspects the built windows, the scripts they evaluated, the
 * traces on stderr, and the slots read through `take_capture` or filled through `post_capture`.
 * Separate tests cover the competitor title and config script, and which addresses
 * `parse_capture_url` accepts or refuses.
 */
#include "capture/capture_start.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>

#include "capture/capture_commands.h"
#include "capture/capture_io.h"
#include "capture/capture_windows.h"
#include "capture_test_support.h"
#include "embedded/probes.h"
#include "platform/fake/fake_app.h"

namespace velkor {
namespace {

using namespace std::chrono_literals;
using testing::post_capture;

// The failure text, or "" for a success.
std::string failure(const Result<Json>& r) { return r ? std::string() : r.error(); }

// Each test gets a fresh fake app, state and IO thread, so ports, windows and slots never carry
// over between tests.
struct CaptureStartTest : ::testing::Test {
  std::shared_ptr<platform::FakeApp> app = std::make_shared<platform::FakeApp>();
  std::shared_ptr<CaptureState> state = std::make_shared<CaptureState>();
  IoThread loop;  // stops first, before the application goes
  // `finish_after` replaces this value with a cycle count and an end callback; as it stands there
  // are 0 cycles and no callback.
  PullTiming timing{1ms, 0, {}};

  // `timing` is read when `env()` is called, so `finish_after` has to run before the start call
  // that uses `env()`, as every test here does.
  CaptureEnv env() { return CaptureEnv{app, state, loop.context(), timing}; }
  // A failed start records a nonfatal failure with its error text and yields port 0, so the test
  // goes on and reports its later checks too; a success reads the JSON answer as a 16-bit port.
  std::uint16_t port_of(const Result<Json>& r) {
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? r->get<std::uint16_t>() : 0;
  }
  // Runs the pull loop for `cycles` cycles and waits until its requests and answers are through.
  std::function<void()> finish_after(int cycles) {
    // The promise is held through a `shared_ptr` because `std::function` needs a copyable callable
    // and a promise can only be moved; the future is shared for the same reason in the returned
    // lambda.
    auto done = std::make_shared<std::promise<void>>();
    auto ended = std::make_shared<std::future<void>>(done->get_future());
    timing = PullTiming{1ms, cycles, [done] { done->set_value(); }};
    // The returned lambda captures `this`, so it must be called while the fixture is alive. An
    // `ASSERT` inside it returns only from the lambda, not from the test body.
    return [this, ended] {
      ASSERT_EQ(ended->wait_for(10s), std::future_status::ready);
      app->drain_ui();  // the cycle's requests
      app->drain_ui();  // the answers to the pull requests
    };
  }
};

// The handler answers only the pull script with a transcript slot and answers every other script,
// the probe included, with "null". With two cycles, each cycle evaluates the probe and then the
// pull, which gives the four scripts checked below.
TEST_F(CaptureStartTest, LiveReviewOpensItsWindowAndServerAndPullsThePage) {
  app->set_eval_handler([](std::string_view, std::string_view script) -> Result<std::string> {
    if (script != kSlotPullScript) return "null";
    return std::string(R"({"kind":"transcript","payload":{"transcript":"hello"},"nonce":1})");
  });
  auto wait_loop = finish_after(2);
  ::testing::internal::CaptureStderr();
  // The review flow answers with the port of its capture server. The window label, the stored
  // `douyin_port` and the later `post_capture` are all built from it.
  std::uint16_t port = port_of(start_page_capture(env(), CaptureFlow::Review, "https://anchor.example/review?id=1"));
  wait_loop();
  std::string err = ::testing::internal::GetCapturedStderr();

  std::string label = "douyin_capture_" + std::to_string(port);
  auto window = app->window(label);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->desc.url, "https://anchor.example/review?id=1");
  EXPECT_EQ(window->desc.title, "抖音复盘 · 取数中");
  EXPECT_EQ(window->desc.width, 1100);
  EXPECT_EQ(window->desc.height, 800);
  // The review window sets no minimum size; only width and height are given.
  EXPECT_FALSE(window->desc.min_width || window->desc.min_height);
  EXPECT_EQ(state->douyin_port.peek(), port);

  std::string probe(embedded::probes::probe_js), pull(kSlotPullScript);
  EXPECT_EQ(app->evaluated_scripts(label), (std::vector<std::string>{probe, pull, probe, pull}));
  // The pulled payload is filed in the transcript slot without its kind and nonce wrappers.
  EXPECT_EQ(take_capture(*state, "transcript"), (Json{{"transcript", "hello"}}));
  // The first accepted injection is traced once per loop, then every pull of a transcript.
  const std::string injected = "[velkor] douyin: 探针注入成功（此后每 1.2s 兜底重注入 + 周期回拉页面槽）\n";
  // "hello" is 5 bytes, which is the count in the pull trace. Two cycles give two pull lines but
  // only one injection line.
  EXPECT_EQ(err, injected + "[velkor] douyin: 回拉到字幕 5 字节 → transcript 槽\n"
                             "[velkor] douyin: 回拉到字幕 5 字节 → transcript 槽\n");

  // A POST to the same port files its body into the transcript slot, which the previous take had
  // emptied.
  EXPECT_EQ(post_capture(port, R"({"text":"posted"})").status, 200);
  EXPECT_EQ(take_capture(*state, "transcript"), (Json{{"text", "posted"}}));
}

// Open descriptors of this process (a refused start must leave no listener behind).
std::size_t open_descriptors() {
  // Counts the entries of `/proc/self/fd`, which is Linux only. The iterator itself holds a
  // descriptor while counting, and it does so on both counts, so the two numbers still compare.
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                std::filesystem::directory_iterator()));
}

// A competitor start first gives `competitor_port` a real value. Every port and slot is then set
// to a known value, and the window operations and open descriptors are recorded, before the
// refused addresses are tried.
TEST_F(CaptureStartTest, ARefusedAddressTouchesNothing) {
  std::uint16_t earlier = port_of(start_competitor_capture_flow(env(), "monitor", "https://live.example/", 5));
  state->douyin_port.replace(4101);
  state->compass_port.replace(4102);
  state->transcript.replace(Json("captured"));
  state->lives.replace(Json("lives"));
  state->competitor_samples.append(Json("sample"));
  // Running the competitor's queued build now puts it in the snapshot, so only operations caused
  // by the refused starts could differ.
  app->drain_ui();
  auto operations = app->operations();
  std::size_t descriptors = open_descriptors();

  // An address without a scheme, a file address and a script address, each tried on all three
  // starts.
  const std::vector<std::string> bad = {"www.douyin.com/review", "file:///etc/passwd", "javascript:alert(1)"};
  for (const auto& url : bad) {
    SCOPED_TRACE(url);
    EXPECT_TRUE(failure(start_page_capture(env(), CaptureFlow::Review, url)).starts_with("URL 非法: "));
    EXPECT_TRUE(failure(start_page_capture(env(), CaptureFlow::Compass, url)).starts_with("URL 非法: "));
    EXPECT_TRUE(failure(start_competitor_capture_flow(env(), "search", url, 15)).starts_with("URL 非法: "));
  }
  app->drain_ui();
  EXPECT_EQ(app->operations(), operations);  // no window closed or built
  EXPECT_EQ(open_descriptors(), descriptors);
  EXPECT_EQ(state->douyin_port.peek(), 4101);
  EXPECT_EQ(state->compass_port.peek(), 4102);
  EXPECT_EQ(state->competitor_port.peek(), earlier);
  EXPECT_EQ(take_capture(*state, "transcript"), Json("captured"));
  EXPECT_EQ(take_capture(*state, "lives"), Json("lives"));
  // Appended competitor samples are handed out wrapped as `{"samples": [...]}`; here that is the
  // one sample appended above.
  EXPECT_EQ(take_capture(*state, "competitor_samples"), Json::parse(R"({"samples":["sample"]})"));
}

// The second start gets a new port. It closes the first window before building its own and empties
// transcript and lives, but not backend. The first server keeps filing into the transcript slot.
TEST_F(CaptureStartTest, ASecondLiveReviewStartClosesTheFirstWindowAndEmptiesItsSlots) {
  std::uint16_t first = port_of(start_page_capture(env(), CaptureFlow::Review, "https://a.example/"));
  state->transcript.replace(Json("old transcript"));
  state->lives.replace(Json("old lives"));
  state->backend.replace(Json("backend stays"));
  std::uint16_t second = port_of(start_page_capture(env(), CaptureFlow::Review, "https://a.example/"));
  app->drain_ui();

  EXPECT_NE(first, second);
  EXPECT_EQ(state->douyin_port.peek(), second);
  EXPECT_FALSE(app->window("douyin_capture_" + std::to_string(first)));
  EXPECT_TRUE(app->window("douyin_capture_" + std::to_string(second)));
  // The order matters: the first window is closed before the second is built.
  EXPECT_EQ(app->operations(), (std::vector<std::string>{"build(douyin_capture_" + std::to_string(first) + ")",
                                                         "close(douyin_capture_" + std::to_string(first) + ")",
                                                         "build(douyin_capture_" + std::to_string(second) + ")"}));
  EXPECT_EQ(take_capture(*state, "transcript"), Json());
  EXPECT_EQ(take_capture(*state, "lives"), Json());
  EXPECT_EQ(take_capture(*state, "backend"), Json("backend stays"));

  EXPECT_EQ(post_capture(first, "1").status, 200);  // the first server still files
  EXPECT_EQ(take_capture(*state, "transcript"), Json(1));
  EXPECT_EQ(post_capture(second, "2").status, 200);
  EXPECT_EQ(take_capture(*state, "transcript"), Json(2));
}

// The seller closes a capture window, or its page cannot be loaded: the wait for its values ends
// at once, through a captured value {"captureEnded": sentence} that get_capture hands out; a value
// captured before stays, and a window the program closed itself files nothing.
TEST_F(CaptureStartTest, AWindowTheSellerClosedOrThatCouldNotLoadEndsTheWait) {
  // Posting and then draining runs the simulated seller action on the fake UI thread, the same way
  // the fake delivers its window events.
  auto on_ui = [&](std::function<void()> fn) {
    app->post_to_ui(std::move(fn));
    app->drain_ui();
  };
  auto ended = [](std::string_view text) { return Json{{"captureEnded", std::string(text)}}; };

  std::uint16_t review = port_of(start_page_capture(env(), CaptureFlow::Review, "https://a.example/"));
  std::string label = "douyin_capture_" + std::to_string(review);
  // One close by the seller files the same end value into both review slots, transcript and lives.
  on_ui([&] { app->user_closes_window(label); });
  EXPECT_EQ(take_capture(*state, "transcript"), ended(kReviewWindowClosedText));
  EXPECT_EQ(take_capture(*state, "lives"), ended(kReviewWindowClosedText));

  review = port_of(start_page_capture(env(), CaptureFlow::Review, "https://a.example/"));
  label = "douyin_capture_" + std::to_string(review);
  // A load failure appends the platform's error text in full-width parentheses to the flow's
  // failure sentence.
  on_ui([&] { app->page_load_fails(label, "Error resolving \u201ca.example\u201d: Name or service not known"); });
  EXPECT_EQ(take_capture(*state, "transcript"),
            ended(std::string(kReviewPageFailedText) + "（Error resolving \u201ca.example\u201d: Name or service not known）"));
  EXPECT_TRUE(app->window(label));  // the window stays, showing what went wrong
  // The window that failed to load is closed afterwards, and the check below shows no second end
  // value is filed.
  on_ui([&] { app->user_closes_window(label); });  // told once
  EXPECT_EQ(take_capture(*state, "transcript"), Json());

  // a value captured before the close stays
  std::uint16_t compass = port_of(start_page_capture(env(), CaptureFlow::Compass, "https://c.example/"));
  // This value is filed before the close. The two takes below show it is handed out, and that no
  // end mark follows it.
  EXPECT_EQ(post_capture(compass, R"({"text":"figures"})").status, 200);
  on_ui([&] { app->user_closes_window("compass_capture_" + std::to_string(compass)); });
  EXPECT_EQ(take_capture(*state, "backend"), (Json{{"text", "figures"}}));
  EXPECT_EQ(take_capture(*state, "backend"), Json());

  // closed by the program: a stop
  review = port_of(start_page_capture(env(), CaptureFlow::Review, "https://a.example/"));
  // A close made by the program ends the window without filing any end value into either review
  // slot.
  close_capture_windows(*app, *state);
  app->drain_ui();
  EXPECT_FALSE(app->window("douyin_capture_" + std::to_string(review)));
  EXPECT_EQ(take_capture(*state, "transcript"), Json());
  EXPECT_EQ(take_capture(*state, "lives"), Json());
}

// A competitor window ends the page's wait the same way: a search files {"captureEnded": sentence}
// as its rooms (rooms found before stay), a sampling hands the sentence out with the samples taken
// before it, once; a window the program closed files nothing.
TEST_F(CaptureStartTest, ACompetitorWindowTheSellerClosedOrThatCouldNotLoadEndsItsWaitOrSampling) {
  auto on_ui = [&](std::function<void()> fn) {
    app->post_to_ui(std::move(fn));
    app->drain_ui();
  };
  auto ended = [](std::string_view text) { return Json{{"captureEnded", std::string(text)}}; };
  const std::string offline = "Error resolving \u201clive.example\u201d: Name or service not known";
  const std::string failed = std::string(kCompetitorPageFailedText) + "（" + offline + "）";
  auto label = [](std::uint16_t port) { return "competitor_capture_" + std::to_string(port); };

  struct Case {
    const char* mode;
    bool page_fails;
  };
  // Four cases: each competitor mode, ended either by the seller closing the window or by a failed
  // page load.
  for (const Case& k : {Case{"search", false}, Case{"search", true}, Case{"monitor", false}, Case{"monitor", true}}) {
    SCOPED_TRACE(std::string(k.mode) + (k.page_fails ? " offline" : " closed"));
    const bool search = std::string_view(k.mode) == "search";
    std::uint16_t port = port_of(start_competitor_capture_flow(env(), k.mode, "https://live.example/1", 15));
    // Only monitor posts a sample before the end, so its end value has to carry the samples taken
    // before it.
    if (!search) EXPECT_EQ(post_capture(port, R"({"type":"sample","viewers":"1"})").status, 200);
    // Takes the slot this mode does not fill, rooms for monitor and samples for search, to confirm
    // it is empty before the end.
    EXPECT_EQ(take_capture(*state, search ? "competitor_samples" : "competitor_rooms"), Json());
    on_ui([&] {
      if (k.page_fails)
        app->page_load_fails(label(port), offline);
      else
        app->user_closes_window(label(port));
    });
    const std::string text = k.page_fails ? failed : std::string(kCompetitorWindowClosedText);
    if (search) {
      EXPECT_EQ(take_capture(*state, "competitor_rooms"), ended(text));
      EXPECT_EQ(take_capture(*state, "competitor_samples"), Json());
    } else {
      // Monitor hands the earlier samples and the end sentence out together in one object.
      EXPECT_EQ(take_capture(*state, "competitor_samples"),
                (Json{{"samples", Json::array({Json{{"type", "sample"}, {"viewers", "1"}}})}, {"captureEnded", text}}));
      EXPECT_EQ(take_capture(*state, "competitor_rooms"), Json());
    }
    // After a load failure the window is still open, so it is closed here. The takes below show
    // nothing more is filed either way.
    if (k.page_fails) on_ui([&] { app->user_closes_window(label(port)); });  // told once
    EXPECT_EQ(take_capture(*state, "competitor_rooms"), Json());
    EXPECT_EQ(take_capture(*state, "competitor_samples"), Json());
  }

  // rooms found before the close stay
  std::uint16_t port = port_of(start_competitor_capture_flow(env(), "search", "https://search.example/", 15));
  // A search result posted before the close is what the following take returns, with no end mark
  // on top of it.
  EXPECT_EQ(post_capture(port, R"({"type":"search","rooms":[]})").status, 200);
  on_ui([&] { app->user_closes_window(label(port)); });
  EXPECT_EQ(take_capture(*state, "competitor_rooms"), (Json{{"type", "search"}, {"rooms", Json::array()}}));

  // closed by the program: the page's stop
  for (const char* mode : {"search", "monitor"}) {
    port = port_of(start_competitor_capture_flow(env(), mode, "https://live.example/1", 15));
    // The program's close of the competitor window files nothing into either competitor slot, in
    // both modes.
    close_competitor_window(*app, *state);
    app->drain_ui();
    EXPECT_FALSE(app->window(label(port)));
    EXPECT_EQ(take_capture(*state, "competitor_rooms"), Json());
    EXPECT_EQ(take_capture(*state, "competitor_samples"), Json());
  }
}

// A Compass window the seller closed while no read waited leaves its end mark behind; the next
// Compass start drops it, so the new window's wait is not ended by the old window. Real values,
// late ones from the earlier window too, still reach the next read, and the new window's own end
// is still told.
TEST_F(CaptureStartTest, ACompassStartDropsTheEndMarkOfAnEarlierWindow) {
  auto on_ui = [&](std::function<void()> fn) {
    app->post_to_ui(std::move(fn));
    app->drain_ui();
  };
  auto label = [](std::uint16_t port) { return "compass_capture_" + std::to_string(port); };
  const Json ended{{"captureEnded", std::string(kCompassWindowClosedText)}};

  std::uint16_t first = port_of(start_page_capture(env(), CaptureFlow::Compass, "https://compass.example/"));
  on_ui([&] { app->user_closes_window(label(first)); });
  // `peek` reads the slot without emptying it, so this shows the end mark is still waiting after
  // the close.
  ASSERT_EQ(state->backend.peek(), std::optional<Json>(ended));  // nobody read it

  std::uint16_t second = port_of(start_page_capture(env(), CaptureFlow::Compass, "https://compass.example/"));
  app->drain_ui();
  EXPECT_TRUE(app->window(label(second)));
  // The second start drops the old end mark, so the new window's first read finds nothing instead
  // of an ended wait.
  EXPECT_EQ(take_capture(*state, "backend"), Json());

  // a late value of the earlier window's server is handed out as before
  EXPECT_EQ(post_capture(first, R"({"text":"late figures"})").status, 200);
  EXPECT_EQ(take_capture(*state, "backend"), (Json{{"text", "late figures"}}));

  // a real value waiting at the next start stays; only the mark goes
  EXPECT_EQ(post_capture(second, R"({"text":"figures"})").status, 200);
  // A start with a real value waiting keeps that value and drops only an end mark.
  std::uint16_t third = port_of(start_page_capture(env(), CaptureFlow::Compass, "https://compass.example/"));
  app->drain_ui();
  EXPECT_EQ(take_capture(*state, "backend"), (Json{{"text", "figures"}}));

  // the window of the newest start still tells its own end
  on_ui([&] { app->user_closes_window(label(third)); });
  EXPECT_EQ(take_capture(*state, "backend"), ended);
}

// The backend value already in the slot is passed on to the next read, and the transcript slot is
// left alone. The first window, started without capturing stderr, is closed by the second start.
TEST_F(CaptureStartTest, CompassKeepsAnUntakenBackendValueAndTracesItsHandOver) {
  state->backend.replace(Json("from an earlier window"));
  state->transcript.replace(Json("untouched"));
  std::uint16_t first = port_of(start_page_capture(env(), CaptureFlow::Compass, "https://compass.example/"));
  ::testing::internal::CaptureStderr();
  std::uint16_t port = port_of(start_page_capture(env(), CaptureFlow::Compass, "https://compass.example/live"));
  std::string err = ::testing::internal::GetCapturedStderr();
  app->drain_ui();

  EXPECT_EQ(take_capture(*state, "backend"), Json("from an earlier window"));
  EXPECT_EQ(take_capture(*state, "transcript"), Json("untouched"));
  EXPECT_EQ(state->compass_port.peek(), port);
  EXPECT_FALSE(app->window("compass_capture_" + std::to_string(first)));
  auto window = app->window("compass_capture_" + std::to_string(port));
  ASSERT_TRUE(window);
  EXPECT_EQ(window->desc.title, "罗盘 · 取数中");

  std::string p = std::to_string(port);
  std::vector<std::string> in_order = {"[velkor] compass: 准备派发主线程建窗 port=" + p + "\n",
                                       "[velkor] compass: 已派发，等待主线程回执\n",
                                       "[velkor] compass: 回执收到，命令返回 port=" + p + "\n"};
  // These lines are checked as a separate sequence from the command-side lines above. Only the
  // order within each group is asserted, not how the two groups interleave.
  std::vector<std::string> opener = {"[velkor] compass: 主线程闭包已执行\n", "[velkor] compass: 建窗成功，异步注入探针\n",
                                     "[velkor] compass: 发送 oneshot 结果\n"};
  std::size_t at = 0;
  for (const auto& line : in_order) {
    auto found = err.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << " in\n" << err;
    at = found + line.size();
  }
  // The search restarts from the beginning for the second group for the same reason.
  at = 0;
  for (const auto& line : opener) {
    auto found = err.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << " in\n" << err;
    at = found + line.size();
  }
}

// A failed build gives each flow its own prefix followed by the platform's error. The ports are
// still recorded in the state afterwards.
TEST_F(CaptureStartTest, AFailedBuildGivesTheFlowsTextAndKeepsThePort) {
  app->set_build_failure("no display");
  auto review = start_page_capture(env(), CaptureFlow::Review, "https://a.example/");
  auto compass = start_page_capture(env(), CaptureFlow::Compass, "https://a.example/");
  auto competitor = start_competitor_capture_flow(env(), "search", "https://a.example/", 15);
  EXPECT_EQ(failure(review), "打开抖音页失败: no display");
  EXPECT_EQ(failure(compass), "打开罗盘页失败: no display");
  EXPECT_EQ(failure(competitor), "打开竞品页失败: no display");
  EXPECT_TRUE(state->douyin_port.peek() && state->compass_port.peek() && state->competitor_port.peek());
}

// An application whose UI thread drops every task it is handed.
class DroppingApp final : public platform::App {
 public:
  // Assigning `nullptr` destroys the closure, and whatever it holds, without calling it.
  void post_to_ui(std::function<void()> fn) override { fn = nullptr; }
  bool on_ui_thread() const override { return false; }
  void emit(std::string_view, const OrderedJson&) override {}
  Result<void> build_window(const platform::WindowSpec&) override { return fail("unused"); }
  bool has_window(std::string_view) override { return false; }
  Result<void> show_window(std::string_view) override { return fail("unused"); }
  Result<void> unminimize_window(std::string_view) override { return fail("unused"); }
  Result<void> focus_window(std::string_view) override { return fail("unused"); }
  Result<void> hide_window(std::string_view) override { return fail("unused"); }
  Result<void> close_window(std::string_view) override { return fail("unused"); }
  Result<void> eval(std::string_view, std::string, platform::EvalCallback) override { return fail("unused"); }
  void exit(int) override {}
};

TEST_F(CaptureStartTest, ADroppedOpenerGivesTheLostAnswerText) {
  // A separate env pairs the dropping app with the fixture's state and IO thread.
  CaptureEnv dropping{std::make_shared<DroppingApp>(), state, loop.context(), timing};
  EXPECT_EQ(failure(start_page_capture(dropping, CaptureFlow::Review, "https://a.example/")),
            "打开抖音页时主线程失联");
  EXPECT_EQ(failure(start_page_capture(dropping, CaptureFlow::Compass, "https://a.example/")),
            "打开罗盘页时主线程失联");
  EXPECT_EQ(failure(start_competitor_capture_flow(dropping, "monitor", "https://a.example/", 5)),
            "打开竞品页时主线程失联");
}

// In each of the two cycles, the competitor loop evaluates the config script, then the competitor
// probe, then the slot pull.
TEST_F(CaptureStartTest, CompetitorRunsItsConfigBeforeTheProbeInEveryCycle) {
  auto wait_loop = finish_after(2);
  std::uint16_t port = port_of(start_competitor_capture_flow(env(), "search", "https://search.example/?q=x", 15));
  wait_loop();
  std::string label = "competitor_capture_" + std::to_string(port);
  auto window = app->window(label);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->desc.title, "竞品搜索 · 取数中");
  EXPECT_EQ(window->desc.width, 1100);
  // The 15 seconds passed at start appear as 15000 milliseconds, with the mode copied in as a JSON
  // string.
  std::string cfg = R"(window.__VELKOR_COMPETITOR_CFG__ = {"intervalMs":15000,"mode":"search"};)";
  std::string probe(embedded::probes::probe_competitor_js), pull(kSlotPullScript);
  EXPECT_EQ(app->evaluated_scripts(label), (std::vector<std::string>{cfg, probe, pull, cfg, probe, pull}));
}

// A competitor start empties both competitor slots, including a sample nobody took. A second start
// leaves the first window open, and `competitor_port` follows the latest start.
TEST_F(CaptureStartTest, CompetitorStartsSideBySideAndCloseTakesOnlyTheLatest) {
  state->competitor_samples.append(Json("nobody took this"));
  state->competitor_rooms.replace(Json("old rooms"));
  std::uint16_t first = port_of(start_competitor_capture_flow(env(), "monitor", "https://live.example/1", 5));
  EXPECT_EQ(take_capture(*state, "competitor_samples"), Json());
  EXPECT_EQ(take_capture(*state, "competitor_rooms"), Json());
  std::uint16_t second = port_of(start_competitor_capture_flow(env(), "monitor", "https://live.example/2", 5));
  EXPECT_EQ(state->competitor_port.peek(), second);
  app->drain_ui();
  EXPECT_TRUE(app->window("competitor_capture_" + std::to_string(first)));
  EXPECT_EQ(app->window("competitor_capture_" + std::to_string(second))->desc.title, "竞品监控 · 采集中");

  // `close_competitor_window` closes only the window on the latest port; the first window stays.
  close_competitor_window(*app, *state);
  app->drain_ui();
  EXPECT_TRUE(app->window("competitor_capture_" + std::to_string(first)));
  EXPECT_FALSE(app->window("competitor_capture_" + std::to_string(second)));

  // Both servers still file after the close: the first server's `{"n":1}` lands in samples, and
  // the second's search body lands in rooms.
  EXPECT_EQ(post_capture(first, R"({"n":1})").status, 200);
  EXPECT_EQ(post_capture(second, R"({"type":"search"})").status, 200);
  EXPECT_EQ(take_capture(*state, "competitor_samples"), Json::parse(R"({"samples":[{"n":1}]})"));
  EXPECT_EQ(take_capture(*state, "competitor_rooms"), Json::parse(R"({"type":"search"})"));
}

// The handler would give a backend value for every script, but the session names a window the fake
// never built. So nothing is filed, nothing is traced, and the loop still runs its 3 cycles and
// signals its end.
TEST_F(CaptureStartTest, ALoopWhoseWindowIsGoneFilesNothingAndRunsOut) {
  app->set_eval_handler([](std::string_view, std::string_view) -> Result<std::string> {
    return std::string(R"({"kind":"backend","payload":{"text":"x"}})");
  });
  auto wait_loop = finish_after(3);
  ::testing::internal::CaptureStderr();
  start_probe_pull_loop(loop.context(), ProbeSession{app, "compass_capture_1", std::nullopt, "probe", "compass", state},
                        timing);
  wait_loop();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(take_capture(*state, "backend"), Json());
}

// Only the exact string "search" selects the search title. A different case, a trailing space or
// an empty mode all get the monitor title.
TEST(CompetitorConfig, TitleAndScriptFollowModeAndInterval) {
  EXPECT_EQ(competitor_title("search"), "竞品搜索 · 取数中");
  for (const char* mode : {"Search", "monitor", "", "search "}) EXPECT_EQ(competitor_title(mode), "竞品监控 · 采集中");

  const std::string head = "window.__VELKOR_COMPETITOR_CFG__ = ";
  struct Case {
    std::string mode;
    std::uint64_t secs;
    std::string object;
  };
  const std::vector<Case> cases = {
      {"search", 15, R"({"intervalMs":15000,"mode":"search"})"},
      {"monitor", 0, R"({"intervalMs":0,"mode":"monitor"})"},
      {"", 1, R"({"intervalMs":1000,"mode":""})"},
      {"m", 18446744073709551ull, R"({"intervalMs":18446744073709551000,"mode":"m"})"},
      {"m", 18446744073709552ull, R"({"intervalMs":18446744073709551615,"mode":"m"})"},
      {"m", UINT64_MAX, R"({"intervalMs":18446744073709551615,"mode":"m"})"},
      {"a\"b\\c\n\x01 竞品", 1, R"({"intervalMs":1000,"mode":"a\"b\\c\n\u0001 竞品"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.object);
    EXPECT_EQ(competitor_config_script(c.mode, c.secs), head + c.object + ";");
  }
}

// Accepted addresses come back normalised. Surrounding whitespace is trimmed, an upper-case scheme
// is lowered, a bare host gets a trailing slash, and "https:/" or "http:" without slashes is read
// as an absolute address. Every failure text starts with "URL 非法: ".
TEST(CaptureUrl, TakesAbsoluteAddressesOnly) {
  struct Case {
    std::string url;
    std::string expected;  // the address, or the failure text
  };
  std::vector<Case> cases = {
      {"https://www.douyin.com/review?x=1#y", "https://www.douyin.com/review?x=1#y"},
      {"  https://例子.cn/搜索?q=中文 \n", "https://例子.cn/搜索?q=中文"},
      {"http://127.0.0.1:8080/page", "http://127.0.0.1:8080/page"},
      {"HTTPS://www.douyin.com", "https://www.douyin.com/"},
      {"https:/www.douyin.com/a", "https://www.douyin.com/a"},
      {"http:127.0.0.1:8080/page", "http://127.0.0.1:8080/page"},
      {"", "URL 非法: relative URL without a base"},
      {"www.douyin.com", "URL 非法: relative URL without a base"},
      {"/relative/path", "URL 非法: relative URL without a base"},
      {"1http://x/", "URL 非法: relative URL without a base"},
      {"http://", "URL 非法: No host part in the URL"},
      {"http://x:99999/", "URL 非法: Port number was not a decimal number between 0 and 65535"},
  };
  // Only http and https: every other scheme is refused before it is parsed further.
  const std::string refused = "URL 非法: only http and https addresses can be captured";
  // The refused schemes include an upper-case `FILE`, an app scheme, and the lookalike schemes
  // `httpx` and `https+x`.
  for (const char* url : {"about:blank", "file:///etc/passwd", "FILE:/etc/passwd", "javascript:alert(1)",
                          "data:text/html,<p>x</p>", "velkor://app/index.html", "velkor-file://localhost/etc/passwd",
                          "ftp://files.example/", "ws://x/", "blob:https://x/1", "view-source:https://x/",
                          "httpx://x/", "https+x://x/"})
    cases.push_back({url, refused});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = parse_capture_url(c.url);
    // One expected string serves both outcomes: the normalised address on success, or the error
    // text on failure.
    EXPECT_EQ(r ? *r : r.error(), c.expected);
  }
}

}  // namespace
}  // namespace velkor
