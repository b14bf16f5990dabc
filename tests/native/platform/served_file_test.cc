#include "platform/served_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/fs.h"
#include "platform/secret_file.h"
#include "support/test_support.h"

namespace velkor::platform {
namespace {

// The file scheme opens the path as given and decides on the file it opened: the secrets file and
// a temporary of its rewrite are refused by every spelling of their paths, and only regular files
// are served.
TEST(ServedFile, DecidesOnTheFileItOpened) {
  TempDir tmp;
  EnvGuard xdg("XDG_DATA_HOME", tmp.path().string());
  const fs::path root = tmp.path() / "team.velkor.client";
  fs::create_directories(root / "sub");
  const std::string secret = (root / kSecretFileName).string();
  const std::string temporary = (root / ".secrets.json.x9Y8z7").string();
  ASSERT_TRUE(write_file(secret, R"({"velkor_token":"s3cret"})"));
  ASSERT_TRUE(write_file(temporary, R"({"velkor_token":"s3cret"})"));
  ASSERT_TRUE(write_file(root / "note.txt", "hello"));
  fs::create_symlink(secret, tmp.path() / "link");
  fs::create_hard_link(temporary, tmp.path() / "hard");
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
  struct Case {
    std::string path;
    int status;
  };
  const std::vector<Case> cases = {
      {secret, 403},
      {secret + "/", 404},
      {secret + "/.", 404},
      {secret + "///", 404},
      {(root / "sub" / ".." / kSecretFileName).string(), 403},
      {root.string() + "//" + kSecretFileName, 403},
      {(tmp.path() / "link").string(), 403},
      {temporary, 403},
      {temporary + "/", 404},
      {(tmp.path() / "hard").string(), 403},
      {(root / "pipe").string(), 404},  // opening does not wait for a writer
      {root.string(), 404},
      {(root / "missing").string(), 404},
      {"relative.txt", 404},
      {(root / "note.txt").string(), 200},
  };
  for (const auto& c : cases) {
    ServedFile served = open_served_file(c.path);
    EXPECT_EQ(served.status, c.status) << c.path;
    EXPECT_EQ(served.fd >= 0, c.status == 200) << c.path;
    if (served.fd >= 0) {
      char buf[16] = {};
      EXPECT_EQ(served.size, 5);
      EXPECT_EQ(::read(served.fd, buf, sizeof buf), 5);
      EXPECT_STREQ(buf, "hello");
      ::close(served.fd);
    }
  }
}

// A file that states its size serves it as the length; a kernel file that states 0 and still
// yields text (under /proc) states no length, and a truly empty file states 0.
TEST(ServedFile, StatesNoLengthForAFileWhoseSizeSaysNothing) {
  TempDir tmp;
  ASSERT_TRUE(write_file(tmp.path() / "empty.txt", ""));
  ASSERT_TRUE(write_file(tmp.path() / "five.txt", "hello"));
  struct Case {
    std::string path;
    std::int64_t size;
  } cases[] = {{"/proc/self/status", -1}, {"/proc/self/cmdline", -1}, {(tmp.path() / "empty.txt").string(), 0},
               {(tmp.path() / "five.txt").string(), 5}};
  for (const auto& c : cases) {
    ServedFile served = open_served_file(c.path);
    ASSERT_EQ(served.status, 200) << c.path;
    EXPECT_EQ(served.size, c.size) << c.path;
    char first = 0;
    EXPECT_EQ(::read(served.fd, &first, 1), c.size == 0 ? 0 : 1) << c.path;  // read from the start
    ::close(served.fd);
  }
}

}  // namespace
}  // namespace velkor::platform
