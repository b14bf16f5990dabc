/*
 * Checks the hooks the backend calls on the UI thread: the main window's close request, tray icon
 * and tray menu events, a second instance starting, and quitting from the tray or from the
 * quit_app command. Each test builds windows in a FakeApp and compares the operations recorded
 * after that point with an expected list, which fixes the order of hide, close, show, focus and
 * exit. CaptureState holds the capture windows' ports. Quitting closes the windows named after the
 * douyin and compass ports, clears those two ports and leaves the competitor port set.
 */
#include "lib/shell_hooks.h"

#include <gtest/gtest.h>

#include "lib/dispatcher.h"
#include "platform/fake/fake_app.h"

namespace velkor {
namespace {

using platform::ButtonState;
using platform::FakeApp;
using platform::MouseButton;
using platform::TrayIconEvent;
using Ops = std::vector<std::string>;
using Kind = TrayIconEvent::Kind;

// The three operations, in this order, that bring main forward.
const Ops kForward = {"show(main)", "unminimize(main)", "focus(main)"};

// Each test gets a fresh FakeApp and CaptureState; the quit test replaces app on each pass.
struct Shell : ::testing::Test {
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  std::shared_ptr<CaptureState> capture = std::make_shared<CaptureState>();

  // Builds a 10x10 window whose label and title are the same text.
  void build(const std::string& label) { ASSERT_TRUE(app->build_window({label, "x", label, 10, 10, {}, {}})); }
  // Runs fn on the UI thread, as the backend calls the hooks, and waits for everything it posted.
  void on_ui(std::function<void()> fn) {
    app->post_to_ui(std::move(fn));
    // Drains twice because a hook run in the first drain may post more work, which the second
    // drain then runs.
    app->drain_ui();
    app->drain_ui();
  }
  // Operations recorded after the windows were built.
  Ops ops_since(std::size_t n) {
    auto all = app->operations();
    // Drops the first n recorded operations, usually the builds, so the expected lists hold only
    // what the hook did.
    return Ops(all.begin() + static_cast<long>(n), all.end());
  }
};

TEST_F(Shell, CloseButtonOfMainHidesItAndIsPreventedOthersClose) {
  build("main");
  build("douyin_capture_4101");
  auto before = app->operations().size();
  bool main_prevented = false, capture_prevented = true;
  on_ui([&] {
    // The return value says whether the close was prevented: main is hidden and kept, while
    // another window's close goes ahead and its hook records nothing.
    main_prevented = on_main_window_event(*app, *capture, "main");
    capture_prevented = on_main_window_event(*app, *capture, "douyin_capture_4101");
  });
  EXPECT_TRUE(main_prevented);
  EXPECT_FALSE(capture_prevented);
  EXPECT_EQ(ops_since(before), (Ops{"hide(main)"}));
  EXPECT_FALSE(app->window("main")->visible);
  EXPECT_TRUE(app->window("douyin_capture_4101")->visible);
}

TEST_F(Shell, WithoutATrayTheCloseButtonOfMainQuits) {
  // With no tray shown, closing main quits: it hides main, closes the window for the set douyin
  // port, then exits with 0. The competitor window's close is not prevented, and quitting does not
  // close that window.
  app->set_tray_shown(false);
  build("main");
  build("douyin_capture_4101");
  build("competitor_capture_4103");
  capture->douyin_port.replace(4101);
  auto before = app->operations().size();
  bool main_prevented = false, other_prevented = true;
  on_ui([&] {
    other_prevented = on_main_window_event(*app, *capture, "competitor_capture_4103");
    main_prevented = on_main_window_event(*app, *capture, "main");
  });
  EXPECT_FALSE(other_prevented);
  EXPECT_TRUE(main_prevented);
  EXPECT_EQ(ops_since(before), (Ops{"hide(main)", "close(douyin_capture_4101)", "exit(0)"}));
  EXPECT_EQ(app->exit_code(), 0);
}

TEST_F(Shell, TrayIconLeftPressAndReleaseBringMainForwardOtherEventsDoNothing) {
  build("main");
  struct Case {
    TrayIconEvent event;
    bool forward;
  };
  // Only a single left click, pressed or released, brings main forward; other buttons, double
  // clicks and enter, move and leave events record nothing.
  const Case cases[] = {
      {{Kind::Click, MouseButton::Left, ButtonState::Pressed}, true},
      {{Kind::Click, MouseButton::Left, ButtonState::Released}, true},
      {{Kind::Click, MouseButton::Right, ButtonState::Pressed}, false},
      {{Kind::Click, MouseButton::Right, ButtonState::Released}, false},
      {{Kind::Click, MouseButton::Middle, ButtonState::Released}, false},
      {{Kind::DoubleClick, MouseButton::Left, ButtonState::Pressed}, false},
      {{Kind::Enter, MouseButton::Left, ButtonState::Released}, false},
      {{Kind::Move, MouseButton::Left, ButtonState::Released}, false},
      {{Kind::Leave, MouseButton::Left, ButtonState::Released}, false},
  };
  for (const auto& c : cases) {
    auto before = app->operations().size();
    on_ui([&] { on_tray_icon_event(*app, c.event); });
    // On failure the message prints the event's kind, button and state as integers.
    EXPECT_EQ(ops_since(before), c.forward ? kForward : Ops{})
        << "kind " << int(c.event.kind) << " button " << int(c.event.button) << " state " << int(c.event.state);
  }
}

TEST_F(Shell, HooksThatBringMainForwardSkipAnAbsentMain) {
  // Every hook that brings main forward first checks that main exists, so with no windows none of
  // them records anything.
  on_ui([&] {
    on_tray_icon_event(*app, {Kind::Click, MouseButton::Left, ButtonState::Released});
    on_tray_menu_event(*app, *capture, "show");
    on_second_instance(*app, {"--x"}, "/tmp");
  });
  EXPECT_TRUE(app->operations().empty());
}

TEST_F(Shell, TrayShowAndSecondStartBringAHiddenMinimisedMainForward) {
  build("main");
  // Main is hidden first so the forward steps have real work to do: afterwards it must be visible
  // and focused.
  on_ui([&] { (void)app->hide_window("main"); });
  auto before = app->operations().size();
  on_ui([&] { on_tray_menu_event(*app, *capture, "show"); });
  EXPECT_EQ(ops_since(before), kForward);
  before = app->operations().size();
  on_ui([&] { on_second_instance(*app, {"a", "b"}, "/home"); });
  EXPECT_EQ(ops_since(before), kForward);
  EXPECT_TRUE(app->window("main")->visible);
  EXPECT_TRUE(app->window("main")->focused);
}

TEST_F(Shell, UnknownTrayMenuIdDoesNothing) {
  build("main");
  auto before = app->operations().size();
  // Menu ids are matched exactly: "Quit" with a capital Q is not "quit" and does nothing, not even
  // exit.
  on_ui([&] { on_tray_menu_event(*app, *capture, "Quit"); });
  EXPECT_EQ(ops_since(before), Ops{});
  EXPECT_FALSE(app->exit_code());
}

// The quit path from the tray (UI thread) and from the quit_app command (a worker thread).
TEST_F(Shell, QuitHidesMainClosesBothCaptureWindowsThenExits) {
  // Runs the same check twice, once through the tray on the UI thread and once through
  // dispatch_command on a worker thread, with a new app each pass; capture is reused, but each
  // port is set again.
  for (bool from_command : {false, true}) {
    SCOPED_TRACE(from_command ? "quit_app" : "tray quit");
    app = std::make_shared<FakeApp>();
    build("main");
    build("douyin_capture_4101");
    build("compass_capture_4102");
    capture->douyin_port.replace(4101);
    capture->compass_port.replace(4102);
    capture->competitor_port.replace(4103);
    auto before = app->operations().size();
    if (from_command) {
      std::optional<Result<Json>> answer;
      std::mutex mu;
      // The answer callback may run on another thread, so it stores the answer under mu. The test
      // waits for both the exit and the answer before reading it, and quit_app answers null.
      ASSERT_TRUE(dispatch_command("quit_app", Json::object(),
                                   [&](Result<Json> r) {
                                     std::lock_guard lock(mu);
                                     answer = std::move(r);
                                   },
                                   CommandContext{app, capture}));
      ASSERT_TRUE(app->wait_for([&] { return app->exit_code().has_value(); }));
      ASSERT_TRUE(app->wait_for([&] {
        std::lock_guard lock(mu);
        return answer.has_value();
      }));
      EXPECT_EQ(**answer, Json(nullptr));
    } else {
      on_ui([&] { on_tray_menu_event(*app, *capture, "quit"); });
    }
    // Drains once more so that closes and the exit posted to the UI queue are recorded before the
    // comparison.
    app->drain_ui();
    EXPECT_EQ(ops_since(before),
              (Ops{"hide(main)", "close(douyin_capture_4101)", "close(compass_capture_4102)", "exit(0)"}));
    EXPECT_EQ(app->exit_code(), 0);
    EXPECT_FALSE(capture->douyin_port.peek());
    EXPECT_FALSE(capture->compass_port.peek());
    EXPECT_EQ(capture->competitor_port.peek(), 4103);  // left to the competitor flow
  }
}

TEST_F(Shell, QuitWithoutMainOrCaptureWindowsStillExits) {
  // Quitting with no windows at all still exits with 0.
  on_ui([&] { on_tray_menu_event(*app, *capture, "quit"); });
  app->drain_ui();
  EXPECT_EQ(app->operations(), (Ops{"exit(0)"}));

  app = std::make_shared<FakeApp>();
  capture->douyin_port.replace(4101);  // its window already closed by its own button
  // Called directly from the test thread rather than through on_ui, so the test waits for the exit
  // before draining; a close is still recorded for a window that was never built in this app.
  quit_application(*app, *capture);
  ASSERT_TRUE(app->wait_for([&] { return app->exit_code().has_value(); }));
  app->drain_ui();
  EXPECT_EQ(app->operations(), (Ops{"close(douyin_capture_4101)", "exit(0)"}));
}

}  // namespace
}  // namespace velkor
