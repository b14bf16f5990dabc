/*
 * Checks the stored window look. read_window_look and parse_window_look accept only the exact
 * lowercase words dark and light; anything else, including a missing file, reads as Light. The
 * backgrounds must match fixed colour values. WindowLookStore writes only real changes, and
 * wait_written lets the test inspect the file once pending writes are done.
 */
#include "platform/window_theme.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>

#include "core/fs.h"
#include "support/test_support.h"

namespace velkor::platform {
namespace {

std::string content(const fs::path& p) {
  auto r = read_file(p);
  return r ? *r : "<missing>";
}

TEST(WindowLook, ReadsTheStoredLookAndFallsBackToLight) {
  TempDir dir;
  fs::path file = dir.path() / kWindowLookFileName;
  struct Case {
    const char* stored;  // nullptr: no file
    WindowLook look;
  };
  // A trailing newline is accepted but case is not: DARK falls back to Light. system also reads as
  // Light rather than failing.
  for (const Case& c : {Case{nullptr, WindowLook::Light}, Case{"dark\n", WindowLook::Dark}, Case{"dark", WindowLook::Dark},
                        Case{"light\n", WindowLook::Light}, Case{"system\n", WindowLook::Light}, Case{"", WindowLook::Light},
                        Case{"DARK\n", WindowLook::Light}}) {
    // Each case starts from no file, so a value left by the previous case cannot leak in.
    fs::remove(file);
    if (c.stored) std::ofstream(file) << c.stored;
    EXPECT_EQ(read_window_look(file), c.look) << (c.stored ? c.stored : "(none)");
  }
}

TEST(WindowLook, BackgroundsAreThePagePalettes) {
  Rgb dark = window_look_background(WindowLook::Dark);
  Rgb light = window_look_background(WindowLook::Light);
  EXPECT_EQ((std::array<int, 3>{dark.r, dark.g, dark.b}), (std::array<int, 3>{0x0b, 0x0d, 0x11}));
  EXPECT_EQ((std::array<int, 3>{light.r, light.g, light.b}), (std::array<int, 3>{0xf7, 0xf7, 0xf4}));
  EXPECT_EQ(parse_window_look("dark"), WindowLook::Dark);
  EXPECT_EQ(parse_window_look("light"), WindowLook::Light);
  EXPECT_EQ(parse_window_look("system"), std::nullopt);
}

TEST(WindowLook, TheStoreWritesOnlyChangesAndKeepsTheNewest) {
  TempDir dir;
  fs::path file = dir.path() / kWindowLookFileName;
  auto store = std::make_shared<WindowLookStore>(file);
  EXPECT_EQ(store->look(), WindowLook::Light);
  // set returns whether the look changed. Setting Light on a fresh store without a file writes
  // nothing, so the file stays absent.
  EXPECT_FALSE(store->set(WindowLook::Light));  // what it already has: nothing written
  store->wait_written();
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(store->set(WindowLook::Dark));
  store->wait_written();
  EXPECT_EQ(content(file), "dark\n");
  // quick changes: the last one is what stays on disk
  for (int i = 0; i < 20; ++i) store->set(i % 2 ? WindowLook::Dark : WindowLook::Light);
  store->set(WindowLook::Light);
  store->wait_written();
  EXPECT_EQ(content(file), "light\n");
  // a new start reads it back
  store->set(WindowLook::Dark);
  store->wait_written();
  // A second store on the same file starts from the file's contents.
  EXPECT_EQ(std::make_shared<WindowLookStore>(file)->look(), WindowLook::Dark);
}

}  // namespace
}  // namespace velkor::platform
