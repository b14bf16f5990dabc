/*
 * Checks setup_app and the application configuration. setup_app takes a FakeApp, a CaptureState,
 * the tray icon bytes, a tray-creating callback and SetupServices holding a migration hook and a
 * self-test hook. Each step is recorded in a Recorder to check three things: the migration starts
 * without setup waiting for it, the tray comes before the self-test, and a tray failure is
 * returned with the self-test left unarmed. The configuration tests load the built-in
 * configuration, check the main window fields and the PNG header of its icon, and then feed
 * malformed input to parse_app_config.
 */
#include "lib/startup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "lib/app_config.h"
#include "lib/shell_hooks.h"
#include "platform/fake/fake_app.h"

namespace velkor {
namespace {

using platform::FakeApp;

// Records the setup steps in the order they happen.
struct Recorder {
  // Guards steps, because the migration hook adds to it from its own thread while the test reads
  // it.
  std::mutex mu;
  std::vector<std::string> steps;
  // The last tray description passed to the tray callback, kept so the test can inspect its menu
  // and call its handlers.
  std::optional<platform::TraySpec> tray;
  void add(std::string s) {
    std::lock_guard lock(mu);
    steps.push_back(std::move(s));
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mu);
    // Returns a copy taken under the lock, so callers never read steps while another thread
    // appends.
    return steps;
  }
};

TEST(Setup, StartsMigrationBuildsTheTrayThenArmsTheSelfTest) {
  auto app = std::make_shared<FakeApp>();
  auto capture = std::make_shared<CaptureState>();
  Recorder rec;
  std::atomic<bool> release{false};
  SetupServices services{
      [&](platform::AppHandle handle) {
        EXPECT_EQ(handle, app);
        rec.add("migrate");
        while (!release) std::this_thread::yield();  // setup does not wait for the migration
      },
      [&](platform::AppHandle) { rec.add("self-test"); }};
  auto create_tray = [&](platform::TraySpec desc) -> Result<void> {
    rec.tray = desc;
    rec.add("tray");
    return {};
  };
  // setup_app can return before all three steps are recorded, so the test waits for migrate, tray
  // and self-test, then sets release so the migration thread can finish.
  ASSERT_TRUE(setup_app(app, capture, "PNG", create_tray, services));
  ASSERT_TRUE(app->wait_for([&] { return rec.get().size() == 3; }));
  release = true;
  auto steps = rec.get();
  // The migration runs on its own thread; the tray always comes before the self-test.
  EXPECT_LT(std::find(steps.begin(), steps.end(), "tray"), std::find(steps.begin(), steps.end(), "self-test"));

  ASSERT_TRUE(rec.tray);
  EXPECT_EQ(rec.tray->icon_png, "PNG");
  EXPECT_EQ(rec.tray->tooltip, "岚舟取数 · 后台常驻，点图标呼出");
  ASSERT_EQ(rec.tray->menu.size(), 2u);
  EXPECT_EQ(rec.tray->menu[0].id, "show");
  EXPECT_EQ(rec.tray->menu[0].text, "显示 岚舟取数");
  EXPECT_EQ(rec.tray->menu[1].id, "quit");
  EXPECT_EQ(rec.tray->menu[1].text, "退出");

  // The tray's handlers act on this app and this capture store.
  ASSERT_TRUE(app->build_window({"main", "index.html", "m", 1, 1, {}, {}}));
  // With main built and the compass port set, quitting from the tray hides main, closes the
  // capture window named from that port, then exits with 0; drain_ui runs whatever the quit
  // posted.
  capture->compass_port.replace(4102);
  app->post_to_ui([&] { rec.tray->on_menu("quit"); });
  ASSERT_TRUE(app->wait_for([&] { return app->exit_code().has_value(); }));
  app->drain_ui();
  EXPECT_EQ(app->operations(), (std::vector<std::string>{"build(main)", "hide(main)", "close(compass_capture_4102)", "exit(0)"}));
}

TEST(Setup, ATrayFailureIsReturnedAndLeavesTheSelfTestUnarmedButTheMigrationStarted) {
  auto app = std::make_shared<FakeApp>();
  Recorder rec;
  SetupServices services{[&](platform::AppHandle) { rec.add("migrate"); },
                         [&](platform::AppHandle) { rec.add("self-test"); }};
  // A failing tray callback makes setup_app return that same error text.
  auto r = setup_app(app, std::make_shared<CaptureState>(), "", [](platform::TraySpec) -> Result<void> {
    return fail("the default window icon cannot be read: not a PNG image");
  }, services);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the default window icon cannot be read: not a PNG image");
  // The migration still starts on its own thread, so the test waits for it; the self-test hook is
  // never called.
  ASSERT_TRUE(app->wait_for([&] { return !rec.get().empty(); }));
  EXPECT_EQ(rec.get(), std::vector<std::string>{"migrate"});
}

// Reads four bytes from offset at as a big-endian unsigned value, e.g. bytes 00 00 00 20 give 32.
// Each byte passes through unsigned char so that bytes above 0x7f are not sign-extended.
std::uint32_t be32(std::string_view s, std::size_t at) {
  auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

TEST(AppConfig, MainWindowIdentityAndA32x32RgbaIcon) {
  auto c = load_app_config();
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->identifier, "team.velkor.client");
  EXPECT_EQ(c->product_name, "岚舟QZ");
  EXPECT_EQ(c->version, "0.7.41");
  EXPECT_EQ(c->main_window.label, "main");
  EXPECT_EQ(c->main_window.url, "index.html");
  EXPECT_EQ(c->main_window.title, "岚舟 QZ · 直播复盘");
  EXPECT_EQ(c->main_window.width, 900);
  EXPECT_EQ(c->main_window.height, 700);
  EXPECT_EQ(c->main_window.min_width, 720);
  EXPECT_EQ(c->main_window.min_height, 560);
  // PNG header: signature, then IHDR with width, height, bit depth 8 and colour type 6 (RGBA).
  const std::string& png = c->icon_png;
  // The fields read below end at offset 25, so at least 34 bytes are required: 1-3 hold PNG in the
  // signature, 12-15 the chunk type, 16 and 20 the width and height, 24 the bit depth and 25 the
  // colour type.
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(be32(png, 16), 32u);
  EXPECT_EQ(be32(png, 20), 32u);
  EXPECT_EQ(png[24], 8);
  EXPECT_EQ(png[25], 6);
}

TEST(AppConfig, MalformedConfigurationFails) {
  // Text that is not JSON and a configuration missing most keys both fail; a complete
  // configuration with empty icon bytes fails with its own message.
  EXPECT_FALSE(parse_app_config("{", "PNG"));
  EXPECT_FALSE(parse_app_config(R"({"productName": "x"})", "PNG"));
  auto no_icon = parse_app_config(
      R"({"productName":"p","identifier":"i","mainWindow":{"label":"main","url":"u","title":"t","width":1,"height":1}})",
      "");
  ASSERT_FALSE(no_icon);
  EXPECT_EQ(no_icon.error(), "application configuration: no default window icon");
}

}  // namespace
}  // namespace velkor
