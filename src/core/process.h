// Child processes. Every child is started with posix_spawn from an argument vector (never a shell
// line), with standard input from /dev/null, no descriptor of ours inherited (every descriptor at
// 3 and above is closed in the child, ours are close-on-exec anyway) and in a process group of its
// own, so that "kill the tree" is one signal to the group. Every child is reaped exactly once; the
// group is signalled only while the child has not been reaped, so a recycled process id is never
// hit.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace velkor {

// Where a child's standard output or standard error goes.
enum class ChildStream { Null, Pipe, Inherit };

struct SpawnSpec {
  std::string program;            // a path, or a bare name looked up on the caller's PATH
  std::vector<std::string> args;  // the arguments after the program name
  std::vector<std::string> env;   // the child's whole environment, "NAME=VALUE" entries
  ChildStream out = ChildStream::Null;
  ChildStream err = ChildStream::Null;
  std::string dir;                // the child's working folder; empty: the caller's
};

// The calling process's environment as "NAME=VALUE" entries.
std::vector<std::string> current_environment();
// Sets NAME in an environment list: replaces the entry of that exact name, else appends.
void set_env_entry(std::vector<std::string>& env, std::string_view name, std::string_view value);

// An owned file descriptor (closed on destruction).
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& o) noexcept : fd_(o.release()) {}
  OwnedFd& operator=(OwnedFd&& o) noexcept;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd();
  int get() const { return fd_; }
  int release();
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The exit code of a wait status: the code of a normal exit, 128 + the signal number of a child
// ended by a signal.
int exit_code_of(int wait_status);

class ChildProcess {
 public:
  ChildProcess(pid_t pid, OwnedFd out, OwnedFd err);
  // A child that was never waited for is killed (its whole group) and reaped here.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The read ends of the output pipes (empty when that stream was not a pipe or was taken).
  OwnedFd take_stdout() { return std::move(out_); }
  OwnedFd take_stderr() { return std::move(err_); }

  // Sends the signal to the child's process group, unless the child has been reaped already.
  // True when the signal was sent.
  bool signal_group(int sig);

  // Waits for the child to end and reaps it: its exit code (see exit_code_of), or the operating
  // system's failure text. Safe to call from several threads; the child is reaped once.
  Result<int> wait();
  // As wait(), but gives up at the deadline and answers nullopt, the child still running.
  std::optional<Result<int>> wait_until(std::chrono::steady_clock::time_point deadline);

  bool reaped() const;

 private:
  Result<int> reap();

  pid_t pid_;
  OwnedFd out_;
  OwnedFd err_;
  mutable std::mutex mu_;
  bool reaped_ = false;
  int code_ = -1;
};

// Starts the child. Failure: the operating system's text, e.g. "No such file or directory (os
// error 2)".
Result<std::shared_ptr<ChildProcess>> spawn_process(const SpawnSpec& desc);

struct ProcessOutput {
  std::string out;
  std::string err;
  int code = -1;
};

// Runs the program to its end with both output streams piped and read at the same time (a child
// that fills one pipe never stalls on the other), then reaps it. No time limit.
Result<ProcessOutput> run_collect(SpawnSpec desc);

}  // namespace velkor
