/*
 * Exercises the step that copies the runtime supplied under the resources folder into the user's
 * runtime folder, and the `env_probe` command. Each test builds a `Bundle` fixture with its own
 * temporary folder, lays out files in the supplied runtime and the user folder, then calls
 * `migrate_bundle` through `run()`. It checks the progress lines written to the stream, the copied
 * files, their permissions and links, and the version marker. `copy_dir_recursive` is also tested
 * alone for its error text.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "core/fs.h"
#include "lib/dispatcher.h"
#include "platform/fake/fake_app.h"
#include "runtime/bundle_copy.h"
#include "runtime/layout.h"
#include "support/test_support.h"

namespace velkor {
namespace {

void put(const fs::path& p, std::string_view text = "x") {
  fs::create_directories(p.parent_path());
  ASSERT_TRUE(write_file(p, text));
}

// The second `Places` path is the user's runtime folder and `bundle` is the supplied runtime
// beneath the resources folder. `run()` returns everything `migrate_bundle` wrote, so an empty
// string means the migration did nothing.
struct Bundle {
  TempDir tmp;
  Places places{tmp.path() / "res", tmp.path() / "user" / "runtime"};
  fs::path bundle = tmp.path() / "res" / "runtime-bundle";
  std::string run() {
    std::ostringstream out;
    migrate_bundle(places, out);
    return out.str();
  }
};

TEST(Migration, NoBundleDoesNothing) {
  Bundle s;
  EXPECT_EQ(s.run(), "");
  EXPECT_FALSE(fs::exists(s.places.runtime_dir));
}

// The interpreter already in the user folder blocks the copy even though the supplied runtime
// carries a version. The version marker is not written either.
TEST(Migration, AnInterpreterInTheUserFolderIsNeverOverwritten) {
  Bundle s;
  put(runtime_python(s.bundle), "new");
  put(runtime_version_file(s.bundle), "9.9");
  put(runtime_python(s.places.runtime_dir), "old");
  EXPECT_EQ(s.run(), "");
  EXPECT_EQ(read_file(runtime_python(s.places.runtime_dir)).value(), "old");
  EXPECT_FALSE(fs::exists(runtime_version_file(s.places.runtime_dir)));
}

TEST(Migration, CopiesTheBundleAndRecordsItsTrimmedVersion) {
  Bundle s;
  put(runtime_python(s.bundle), "#!/bin/sh\n");
  fs::permissions(runtime_python(s.bundle), fs::perms::owner_all);
  put(s.bundle / "python/lib/python3.11/site-packages/numpy/__init__.py", "");
  fs::create_symlink("python3", s.bundle / "python/bin/python");
  put(runtime_version_file(s.bundle), " 1.2.3\r\n");
  // This stale file must be replaced by the supplied runtime's empty file. That shows the copy
  // overwrites existing files rather than skipping them.
  put(s.places.runtime_dir / "python/lib/python3.11/site-packages/numpy/__init__.py", "stale");

  // The version " 1.2.3\r\n" is trimmed to "1.2.3". The same text appears inside the parentheses
  // of the first line and in the user's version file.
  EXPECT_EQ(s.run(), "[runtime] 检测到安装包内置运行时，搬运到用户目录（1.2.3）…\n[runtime] 内置运行时搬运完成\n");
  const fs::path& u = s.places.runtime_dir;
  EXPECT_EQ(read_file(runtime_version_file(u)).value(), "1.2.3");
  EXPECT_EQ(read_file(u / "python/lib/python3.11/site-packages/numpy/__init__.py").value(), "");
  EXPECT_EQ(fs::status(runtime_python(u)).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  // The link is copied as a link that keeps its relative target "python3", not as a copy of the
  // file it points to.
  EXPECT_TRUE(fs::is_symlink(u / "python/bin/python"));
  EXPECT_EQ(fs::read_symlink(u / "python/bin/python"), "python3");
  EXPECT_EQ(runtime_root(s.places), u);

  EXPECT_EQ(s.run(), "") << "the next start finds the interpreter and does nothing";
}

TEST(Migration, WithoutAVersionTheParenthesesStayEmptyAndNoMarkerIsWritten) {
  Bundle s;
  put(runtime_python(s.bundle));
  EXPECT_EQ(s.run(), "[runtime] 检测到安装包内置运行时，搬运到用户目录（）…\n[runtime] 内置运行时搬运完成\n");
  EXPECT_TRUE(fs::is_regular_file(runtime_python(s.places.runtime_dir)));
  EXPECT_FALSE(fs::exists(runtime_version_file(s.places.runtime_dir)));
}

// A copy that stops part way writes the failure line in place of the completion line. `value_or`
// accepts the marker being absent or holding anything other than "2.0".
TEST(Migration, AFailedCopyWritesTheFailureLineAndNoMarker) {
  Bundle s;
  put(s.bundle / "a.txt", "a");
  put(s.bundle / "blocked", "file");
  put(runtime_version_file(s.bundle), "2.0");
  // A non-empty folder where the bundle has a file: the copy cannot replace it.
  put(s.places.runtime_dir / "blocked" / "inner", "x");
  EXPECT_EQ(s.run(),
            "[runtime] 检测到安装包内置运行时，搬运到用户目录（2.0）…\n"
            "[runtime] 内置运行时搬运失败（磁盘满？）——「一键配齐」仍可下载\n");
  EXPECT_NE(read_file(runtime_version_file(s.places.runtime_dir)).value_or(""), "2.0");
}

// The error is the operating system's message followed by "(os error N)", here 2 for a missing
// source.
TEST(Migration, CopyFailsWithTheSystemTextForAMissingSource) {
  TempDir tmp;
  auto r = copy_dir_recursive(tmp.path() / "missing", tmp.path() / "target");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

// With empty data and PATH folders, the command still answers a report. Only the presence of the
// four top-level keys is checked.
TEST(EnvProbeCommand, AnswersAReportThroughTheDispatcher) {
  TempDir tmp;
  EnvGuard data("XDG_DATA_HOME", tmp.path().string());
  EnvGuard path("PATH", tmp.path().string());
  CommandContext ctx{std::make_shared<platform::FakeApp>(), std::make_shared<CaptureState>()};
  auto r = run_command("env_probe", Json::object(), ctx);
  ASSERT_TRUE(r) << r.error();
  for (const char* key : {"components", "missing", "ready", "runtime"}) EXPECT_TRUE(r->contains(key)) << key;
}

}  // namespace
}  // namespace velkor
