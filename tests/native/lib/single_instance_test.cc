/*
 * Checks claim_single_instance, which uses a lock file and a Unix socket in a folder to decide
 * whether this process is the first instance. The first claim yields a holder whose socket accepts
 * hand-overs. A later claim from another process sends its arguments and working folder to the
 * holder and yields an empty value. Tests fork real processes because the claim is decided between
 * processes, and they cover a silent peer, a stale socket file, a holder that never answers and
 * how the folder is chosen.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "support/test_support.h"

namespace velkor::platform {
namespace {

using namespace std::chrono_literals;

// Waits for the child and returns its exit status, or -1 if it did not exit normally, for example
// when a signal ended it.
int wait_exit(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A second process claims the same instance: it hands over and ends with 0.
pid_t start_second(const TempDir& dir, const Handover& mine) {
  pid_t pid = ::fork();
  if (pid == 0) {
    // Success with no holder means this process handed over, and exit code 3 marks any other
    // outcome; _exit ends the child without running the parent's exit handlers.
    auto r = claim_single_instance(dir.path(), "team.velkor.client", mine, 5s);
    ::_exit(r && !*r ? 0 : 3);
  }
  return pid;
}

TEST(SingleInstance, SecondProcessHandsOverItsArgumentsAndFolderAndEndsWithZero) {
  TempDir dir;
  auto first = claim_single_instance(dir.path(), "team.velkor.client", {{}, "/"});
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(*first);
  struct stat st{};
  // Group and other permission bits must all be zero, so only the owner can reach the socket.
  ASSERT_EQ(::stat((*first)->socket_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u) << "the socket is private to its user";

  // Arguments with spaces, non-ASCII text and an empty string check that each argument arrives
  // unchanged.
  Handover sent{{"--open", "直播 1.mp4", ""}, "/tmp/某处"};
  pid_t pid = start_second(dir, sent);
  auto got = (*first)->accept_handover();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->args, sent.args);
  EXPECT_EQ(got->cwd, sent.cwd);
  EXPECT_EQ(wait_exit(pid), 0);

  // A peer that connects and says nothing does not stop the next hand-over.
  int silent = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, (*first)->socket_path().c_str());
  // A peer that connects and never writes makes accept_handover fail after its 100 ms limit
  // instead of blocking, and the real second start after it is still received.
  ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_FALSE((*first)->accept_handover(100ms));
  ::close(silent);
  pid = start_second(dir, {{"again"}, "/"});
  got = (*first)->accept_handover();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->args, std::vector<std::string>{"again"});
  EXPECT_EQ(wait_exit(pid), 0);
}

TEST(SingleInstance, AfterTheFirstEndsTheNextStartIsFirstEvenWithAStaleSocket) {
  TempDir dir;
  std::filesystem::path socket_path;
  {
    // The holder is destroyed at the end of this scope, which ends the first instance.
    auto first = claim_single_instance(dir.path(), "app", {{}, "/"});
    ASSERT_TRUE(first && *first);
    socket_path = (*first)->socket_path();
  }
  // A socket file left behind by a process that ended without cleaning up.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, socket_path.c_str());
  // Binding a fresh socket at the same path and closing it leaves a socket file with no listener;
  // the next claim must still become first.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  auto again = claim_single_instance(dir.path(), "app", {{}, "/"});
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(*again);
}

TEST(SingleInstance, AHolderThatNeverAnswersFailsTheSecondStartAfterTheLimit) {
  TempDir dir;
  // Holding the lock file with flock and no socket makes a running instance that never answers;
  // the child's claim must give up after 200 ms with that error.
  int fd = ::open((dir.path() / "app.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    auto r = claim_single_instance(dir.path(), "app", {{}, "/"}, 200ms);
    ::_exit(!r && r.error().starts_with("the running instance does not answer") ? 0 : 3);
  }
  EXPECT_EQ(wait_exit(pid), 0);
  ::close(fd);
}

TEST(SingleInstance, FolderIsTheRuntimeDirElseAPrivateTemporaryOne) {
  {
    EnvGuard env("XDG_RUNTIME_DIR", "/run/user/4242");
    // When XDG_RUNTIME_DIR is set, it is used as the folder as is.
    EXPECT_EQ(*instance_dir("app"), "/run/user/4242");
  }
  EnvGuard env("XDG_RUNTIME_DIR", std::nullopt);
  auto dir = instance_dir("velkor-test-instance");
  ASSERT_TRUE(dir) << dir.error();
  // Without it, the folder is /tmp/<name>-<effective uid>, created with mode 0700; the test
  // removes it afterwards.
  EXPECT_EQ(*dir, "/tmp/velkor-test-instance-" + std::to_string(::geteuid()));
  struct stat st{};
  ASSERT_EQ(::stat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::rmdir(dir->c_str());
}

}  // namespace
}  // namespace velkor::platform
