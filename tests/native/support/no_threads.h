// Runs a piece of code in a child process that cannot create threads, to see how the code under
// test answers when thread creation fails.
#pragma once
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

namespace velkor::testing {

struct ChildOutcome {
  int exit_code = -1;  // the child's exit code; -1 when it did not exit normally
  std::string text;    // what the body returned
};

// Forks; the child changes to the user "nobody" (uid 65534, which runs nothing else here), lowers
// that user's process limit to one, runs `body` and exits with 0 after sending its text back.
// nullopt when this process may not change its user (not root).
inline std::optional<ChildOutcome> run_without_threads(const std::function<std::string()>& body) {
  if (::geteuid() != 0) return std::nullopt;
  int fds[2];
  if (::pipe(fds) != 0) return ChildOutcome{};
  pid_t pid = ::fork();
  if (pid < 0) return ChildOutcome{};
  if (pid == 0) {
    ::close(fds[0]);
    struct rlimit one {1, 1};
    if (::setgid(65534) != 0 || ::setuid(65534) != 0 || ::setrlimit(RLIMIT_NPROC, &one) != 0) ::_exit(3);
    std::string text = body();
    for (std::size_t at = 0; at < text.size();) {
      ssize_t n = ::write(fds[1], text.data() + at, text.size() - at);
      if (n <= 0) ::_exit(4);
      at += std::size_t(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  ChildOutcome outcome;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) outcome.text.append(buf, std::size_t(n));
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  return outcome;
}

}  // namespace velkor::testing
