/*
 * Tests where app_data_root places the data folder and how it fails, the identifier rule, and the
 * mtime, read and UTF-8 errors of the file helpers. Each test runs against a TempDir, with
 * environment variables set or removed through EnvGuard.
 */
#include "core/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "support/test_support.h"

namespace velkor {
namespace {

// XDG_DATA_HOME wins when set. Without it the root falls back to HOME's .local/share, and with
// neither it fails with a fixed prefix. The first block also checks that the folder is created
// with owner-only 0700 permissions.
TEST(AppDataRoot, FollowsXdgDataHomeThenHome) {
  TempDir tmp;
  {
    EnvGuard xdg("XDG_DATA_HOME", (tmp.path() / "xdg").string());
    auto root = app_data_root();
    ASSERT_TRUE(root) << root.error();
    EXPECT_EQ(*root, tmp.path() / "xdg" / "team.velkor.client");
    struct stat st;
    ASSERT_EQ(::stat(root->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  {
    EnvGuard xdg("XDG_DATA_HOME", std::nullopt);
    EnvGuard home("HOME", tmp.path().string());
    auto root = app_data_root();
    ASSERT_TRUE(root);
    EXPECT_EQ(*root, tmp.path() / ".local" / "share" / "team.velkor.client");
  }
  {
    EnvGuard xdg("XDG_DATA_HOME", std::nullopt);
    EnvGuard home("HOME", std::nullopt);
    auto root = app_data_root();
    ASSERT_FALSE(root);
    EXPECT_EQ(root.error().rfind("找不到应用数据目录: ", 0), 0u);
  }
}

// A plain file where XDG_DATA_HOME points makes creating the folder below it fail, and the OS
// error text follows the prefix.
TEST(AppDataRoot, AFileInTheWayFailsWithTheOsText) {
  TempDir tmp;
  ASSERT_TRUE(write_file(tmp.path() / "blocked", "x"));
  EnvGuard xdg("XDG_DATA_HOME", (tmp.path() / "blocked").string());
  auto root = app_data_root();
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error(), "找不到应用数据目录: Not a directory (os error 20)");
}

// Here the folder name itself is taken by a file, which gets its own message naming the path
// instead of an OS error.
TEST(AppDataRoot, ADataFolderThatIsAPlainFileIsAClearFailure) {
  TempDir tmp;
  ASSERT_TRUE(write_file(tmp.path() / "team.velkor.client", "x"));
  EnvGuard xdg("XDG_DATA_HOME", tmp.path().string());
  auto root = app_data_root();
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error(), "找不到应用数据目录: " + (tmp.path() / "team.velkor.client").string() +
                              " 是一个文件，不是文件夹——把它移走或改名后重新打开程序");
}

// Up to 80 ASCII letters, digits, underscores and hyphens pass. Empty, 81 long, dots, slashes and
// non-ASCII fail with one shared message.
TEST(Identifier, Rules) {
  struct Case {
    std::string v;
    bool ok;
  } cases[] = {{std::string(80, 'a'), true}, {std::string(81, 'a'), false}, {"", false},
               {"a.b", false},             {"é", false},                  {"r_abc-09_Z", true},
               {"a/b", false},             {"..", false}};
  for (const auto& c : cases) {
    auto r = validate_identifier(c.v);
    EXPECT_EQ(r.has_value(), c.ok) << c.v;
    if (!r) {
      EXPECT_EQ(r.error(), "非法标识符：只允许字母数字下划线连字符");
    }
  }
}

TEST(Files, MtimeAndErrors) {
  TempDir tmp;
  auto f = tmp.path() / "a.txt";
  // A file that does not exist yet reports mtime 0 rather than an error.
  EXPECT_EQ(mtime_ms(f), 0);
  ASSERT_TRUE(write_file(f, "hi"));
  auto t = mtime_ms(f);
  EXPECT_GT(t, 0);
  EXPECT_LE(t, now_unix_ms());
  auto missing = read_file(tmp.path() / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  ASSERT_TRUE(write_file(f, "\xFF"));
  EXPECT_EQ(read_text_file(f).error(), "stream did not contain valid UTF-8");
}

}  // namespace
}  // namespace velkor
