/*
 * Checks the process layer by starting `/bin/sh` or `env` children and asserting on what they see
 * and what comes back. It covers arguments passed as separate words with no shell splitting, an
 * environment made only of the given entries, stdin on `/dev/null`, no inherited descriptors, a
 * process group of the child's own, and exit codes with 128 plus the signal number. It also covers
 * giving up at a deadline and a dropped handle that kills and reaps its child. `sh` builds the
 * specs, while `proc_state` and `ends` watch a pid through `/proc`.
 */
#include "core/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace velkor {
namespace {

// The `"sh"` after the script becomes `$0`, so the extra strings arrive as `$1`, `$2` and so on,
// and `"$@"` in the script sees them unchanged. The child gets the caller's current environment.
SpawnSpec sh(std::string script, std::vector<std::string> extra = {}) {
  SpawnSpec desc{"/bin/sh", {"-c", std::move(script), "sh"}, current_environment()};
  desc.args.insert(desc.args.end(), extra.begin(), extra.end());
  return desc;
}

// The process's state letter from /proc, or none when the process is gone.
std::optional<char> proc_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  // No readable line means `/proc` has no entry for the pid, so the process is gone and fully
  // reaped.
  if (!std::getline(in, line)) return std::nullopt;
  // The command name in parentheses may itself hold spaces or `')'`, so the search runs from the
  // last `')'`. For `"123 (sleep) S 1"`, the `')'` is at 10 and the state letter at 12, `'S'`.
  auto close = line.rfind(')');
  return line.at(close + 2);
}

// Waits until the process has ended (gone, or a zombie nobody reaps yet); its pipes close a moment
// before its state says so.
bool ends(pid_t pid) {
  // The loop polls every millisecond for at most ten seconds. A zombie counts as ended because a
  // grandchild's parent may never reap it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    auto state = proc_state(pid);
    if (!state || *state == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST(Process, ArgumentsArriveAsGivenWithoutAShell) {
  // The arguments are a space-separated pair, a command substitution, a semicolon command and an
  // empty string. `printf` ends each one with `'|'`, so the output shows that every one arrived as
  // a single unchanged argument, including the empty one at the end.
  auto out = run_collect(sh("printf '%s|' \"$@\"", {"a b", "$(echo x)", ";ls", ""}));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->out, "a b|$(echo x)|;ls||");
  EXPECT_EQ(out->code, 0);
}

TEST(Process, TheEnvironmentIsExactlyTheGivenOne) {
  // `env` prints one entry per line. Only the two given entries appear, so nothing of this
  // process's environment reaches the child, and `B`'s value keeps its `'='`.
  auto out = run_collect(SpawnSpec{"/usr/bin/env", {}, {"A=1", "B=x=y"}});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->out, "A=1\nB=x=y\n");
}

TEST(Process, StdinIsDevNullOurDescriptorsStayOutAndTheGroupIsItsOwn) {
  int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(leaked, 3);
  auto child = spawn_process([&] {
    // `$$` is the child's own pid. The script resolves its fd 0, checks whether the leaked
    // descriptor number is open, and prints field 5 of its stat, the process group id, which must
    // equal its pid.
    auto desc = sh("readlink /proc/$$/fd/0; test -e /proc/$$/fd/" + std::to_string(leaked) +
                   " && echo inherited || echo closed; cut -d' ' -f5 /proc/$$/stat");
    desc.out = ChildStream::Pipe;
    return desc;
  }());
  ::close(leaked);
  ASSERT_TRUE(child) << child.error();
  OwnedFd out = (*child)->take_stdout();
  std::string text;
  char buf[256];
  // The loop reads until end of file, which comes once the child exits and its write end closes.
  for (ssize_t n; (n = ::read(out.get(), buf, sizeof buf)) > 0;) text.append(buf, n);
  EXPECT_EQ(text, "/dev/null\nclosed\n" + std::to_string((*child)->pid()) + "\n");
  EXPECT_EQ((*child)->wait(), 0);
  // The test's own group differs from the child's group, so a group signal sent to the child
  // cannot reach the test.
  EXPECT_NE(::getpgid(0), (*child)->pid());
}

TEST(Process, BothPipesAreReadAtOnce) {
  // A child that fills standard error before it writes anything to standard output stalls for
  // ever under a reader that drains one pipe after the other.
  auto out = run_collect(sh("head -c 1048576 /dev/zero >&2; head -c 1048576 /dev/zero; exit 4"));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->out.size(), 1048576u);
  EXPECT_EQ(out->err.size(), 1048576u);
  EXPECT_EQ(out->code, 4);
}

TEST(Process, GroupKillEndsTheChildAndItsChildrenAndReportsTheSignal) {
  auto desc = sh("sleep 300 & echo $!; wait");
  desc.out = ChildStream::Pipe;
  auto child = spawn_process(desc);
  ASSERT_TRUE(child) << child.error();
  OwnedFd out = (*child)->take_stdout();
  std::string text;
  char buf[64];
  while (text.find('\n') == std::string::npos) {
    ssize_t n = ::read(out.get(), buf, sizeof buf);
    ASSERT_GT(n, 0);
    text.append(buf, n);
  }
  pid_t grandchild = std::stoi(text);
  EXPECT_TRUE((*child)->signal_group(SIGKILL));
  // The pipe ends only when its last holder, the sleeping grandchild, is gone too.
  while (::read(out.get(), buf, sizeof buf) > 0) {
  }
  // A death by signal is reported as 128 plus the signal number, so SIGKILL (9) gives 137.
  EXPECT_EQ((*child)->wait(), 128 + SIGKILL);
  EXPECT_TRUE(ends(grandchild));
  // Once `wait` has reaped the child, `signal_group` refuses and returns false.
  EXPECT_FALSE((*child)->signal_group(SIGKILL)) << "a reaped child is never signalled";
}

TEST(Process, ExitCodes) {
  EXPECT_EQ(run_collect(sh("exit 0"))->code, 0);
  EXPECT_EQ(run_collect(sh("exit 3"))->code, 3);
  // The shell sends SIGTERM (15) to itself, so the reported code is 143.
  EXPECT_EQ(run_collect(sh("kill -TERM $$"))->code, 128 + SIGTERM);
}

TEST(Process, WaitUntilGivesUpAtTheDeadlineAndLeavesTheChildRunning) {
  // `exec` makes the pid the `sleep` itself rather than a shell waiting on it.
  auto child = spawn_process(sh("exec sleep 300"));
  ASSERT_TRUE(child);
  auto start = std::chrono::steady_clock::now();
  // At the deadline `wait_until` returns no code and does not reap, so the later SIGKILL still
  // finds the child.
  EXPECT_FALSE((*child)->wait_until(start + std::chrono::milliseconds(100)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  EXPECT_FALSE((*child)->reaped());
  EXPECT_TRUE((*child)->signal_group(SIGKILL));
  auto code = (*child)->wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(30));
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 128 + SIGKILL);
}

// Leaving the scope destroys the handle. `ECHILD` from `waitpid` then shows the pid is no longer a
// child of this process, so it was reaped and not left a zombie.
TEST(Process, ADroppedChildIsKilledAndReaped) {
  pid_t pid;
  {
    auto child = spawn_process(sh("exec sleep 300"));
    ASSERT_TRUE(child);
    pid = (*child)->pid();
  }
  int status;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(Process, AMissingProgramFailsWithTheSystemText) {
  // Both an absolute path and a bare name fail inside `spawn_process` itself, with the system's
  // text for ENOENT and its number, rather than as a child exit code.
  auto child = spawn_process(SpawnSpec{"/nonexistent/velkor-python", {}, {}});
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), "No such file or directory (os error 2)");
  auto bare = spawn_process(SpawnSpec{"velkor-no-such-program", {}, {}});
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error(), "No such file or directory (os error 2)");
}

TEST(Process, SetEnvEntryReplacesTheSameNameOnly) {
  // Names match whole and case-sensitively up to `'='`, so `"AB"` and `"a"` stay as they are. A
  // new name is appended at the end, and an empty value gives `"C="`.
  std::vector<std::string> env{"AB=1", "A=2", "a=3"};
  set_env_entry(env, "A", "9");
  set_env_entry(env, "C", "");
  EXPECT_EQ(env, (std::vector<std::string>{"AB=1", "A=9", "a=3", "C="}));
}

}  // namespace
}  // namespace velkor
