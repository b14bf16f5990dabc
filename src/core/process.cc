/*
 * Starts child processes with posix_spawn and follows each one through a shared ChildProcess
 * handle. spawn_process builds the file actions and attributes and starts the program in a new
 * process group whose id is the child's pid. It hands back the read ends of any output pipes.
 * ChildProcess keeps reaped_ and code_ under one mutex. signal_group, wait and wait_until only
 * watch for the end without reaping, and reap() alone calls waitpid, so the group is signalled
 * only while its id still belongs to the child. run_collect runs spawn, pipe draining and wait in
 * that order.
 */
#include "core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "core/fs.h"

extern char** environ;

namespace velkor {

// The descriptor held now is closed before the other one is taken. The self check stops a
// self-move from closing the descriptor it is about to keep.
OwnedFd& OwnedFd::operator=(OwnedFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

OwnedFd::~OwnedFd() {
  if (fd_ >= 0) ::close(fd_);
}

// Gives up ownership without closing: the object then holds -1, so the destructor and a later
// move-assignment leave the returned descriptor open.
int OwnedFd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

std::vector<std::string> current_environment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

// A match needs the exact name followed by '=', so setting PATH leaves an entry such as
// PATHEXT=... alone. When the list holds the name twice, only the first entry is replaced.
void set_env_entry(std::vector<std::string>& env, std::string_view name, std::string_view value) {
  std::string entry = std::string(name) + "=" + std::string(value);
  for (auto& e : env) {
    if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=') {
      e = std::move(entry);
      return;
    }
  }
  env.push_back(std::move(entry));
}

// Worked example: a child killed by SIGKILL (9) gives 128 + 9 = 137. A status that is neither an
// exit nor a signal gives -1.
int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

ChildProcess::ChildProcess(pid_t pid, OwnedFd out, OwnedFd err)
    : pid_(pid), out_(std::move(out)), err_(std::move(err)) {}

// The group is killed because the group id equals the child's pid, so any grandchildren go with
// it. wait() then blocks until the zombie is collected.
ChildProcess::~ChildProcess() {
  if (!reaped()) {
    signal_group(SIGKILL);
    (void)wait();
  }
}

bool ChildProcess::reaped() const {
  std::lock_guard lock(mu_);
  return reaped_;
}

bool ChildProcess::signal_group(int sig) {
  // The lock keeps the reaping out while the signal goes: an unreaped child (a zombie at worst)
  // still owns its process id and group id, so neither can have been handed to another process.
  std::lock_guard lock(mu_);
  if (reaped_) return false;
  return ::kill(-pid_, sig) == 0;
}

// Later calls return the cached code_, so every thread that waits gets the same answer. The lock
// is held across waitpid, so reaped_ turns true once. waitpid is retried when a signal interrupts
// it.
Result<int> ChildProcess::reap() {
  std::lock_guard lock(mu_);
  if (reaped_) return code_;
  int status = 0;
  pid_t r;
  do r = ::waitpid(pid_, &status, 0);
  while (r < 0 && errno == EINTR);
  if (r < 0) return fail(os_error_text(errno));
  reaped_ = true;
  code_ = exit_code_of(status);
  return code_;
}

// reaped() is checked on each turn. After a failure it is checked again, because waitid fails once
// another thread has reaped the child, and that case must not be reported as an error.
Result<int> ChildProcess::wait() {
  // Wait for the end without reaping (WNOWAIT), so that signal_group can still run safely until
  // the moment the reaping takes the lock.
  for (;;) {
    if (reaped()) return reap();
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) == 0) break;
    if (errno == EINTR) continue;
    int err = errno;
    if (reaped()) return reap();  // another thread reaped it meanwhile
    return fail(os_error_text(err));
  }
  return reap();
}

// pidfd_open gives a descriptor that becomes readable when the child ends. When it fails it
// returns -1, the OwnedFd tests false, and the loop falls back to sleeping 5 ms at a time.
std::optional<Result<int>> ChildProcess::wait_until(std::chrono::steady_clock::time_point deadline) {
  using namespace std::chrono;
  // Answers true when the child has ended, false when it is still running or the call was
  // interrupted, and nullopt when waitid failed. Under WNOHANG si_pid stays 0 while the child
  // runs.
  auto ended = [&]() -> std::optional<bool> {
    if (reaped()) return true;
    siginfo_t info{};
    info.si_pid = 0;
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | WNOHANG) != 0)
      return errno == EINTR ? std::optional<bool>(false) : std::nullopt;
    return info.si_pid != 0;
  };
  OwnedFd pidfd;
  if (!reaped()) pidfd = OwnedFd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
  for (;;) {
    auto state = ended();
    if (!state) return reap();  // waitid failed: reap() reports the failure text
    if (*state) return reap();
    // ceil rounds up, so 0.4 ms left waits 1 ms instead of ending early. Each poll is capped at
    // 60000 ms to fit its int timeout, and the loop then checks the deadline again.
    auto left = ceil<milliseconds>(deadline - steady_clock::now()).count();
    if (left <= 0) return std::nullopt;
    if (pidfd) {
      pollfd p{pidfd.get(), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
    } else {
      std::this_thread::sleep_for(milliseconds(std::min<long long>(left, 5)));
    }
  }
}

namespace {

struct Pipe {
  OwnedFd read;
  OwnedFd write;
};

// Both ends are close-on-exec so that no other child spawned meanwhile inherits them. The dup2
// file action gives the target child a copy without the flag.
Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  return Pipe{OwnedFd(fds[0]), OwnedFd(fds[1])};
}

// Ties the init and destroy calls of the two posix_spawn objects to one scope, so every early
// return in spawn_process releases them.
class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&fa_);
    ::posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&fa_);
    ::posix_spawnattr_destroy(&attr_);
  }
  posix_spawn_file_actions_t fa_;
  posix_spawnattr_t attr_;
};

}  // namespace

Result<std::shared_ptr<ChildProcess>> spawn_process(const SpawnSpec& desc) {
  std::optional<Pipe> out_pipe, err_pipe;
  if (desc.out == ChildStream::Pipe) {
    auto p = make_pipe();
    if (!p) return fail(p.error());
    out_pipe = std::move(*p);
  }
  if (desc.err == ChildStream::Pipe) {
    auto p = make_pipe();
    if (!p) return fail(p.error());
    err_pipe = std::move(*p);
  }

  SpawnSetup s;
  // Standard input is always /dev/null. rc keeps the first failure, and every later step is
  // skipped once it is nonzero.
  int rc = ::posix_spawn_file_actions_addopen(&s.fa_, 0, "/dev/null", O_RDONLY, 0);
  // Inherit adds no action, so the child keeps the caller's descriptor. pipe is read only in Pipe
  // mode, where spawn_process has always created it.
  auto route = [&](int target, ChildStream mode, const std::optional<Pipe>& pipe) {
    if (rc != 0) return;
    if (mode == ChildStream::Pipe) rc = ::posix_spawn_file_actions_adddup2(&s.fa_, pipe->write.get(), target);
    else if (mode == ChildStream::Null)
      rc = ::posix_spawn_file_actions_addopen(&s.fa_, target, "/dev/null", O_WRONLY, 0);
  };
  route(1, desc.out, out_pipe);
  route(2, desc.err, err_pipe);
  // The close runs after the dup2 actions, so it also closes the pipes' original descriptors in
  // the child while 0, 1 and 2 stay open.
  if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(&s.fa_, 3);
  if (rc == 0 && !desc.dir.empty()) rc = ::posix_spawn_file_actions_addchdir_np(&s.fa_, desc.dir.c_str());

  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // Process group 0 makes a new group whose id is the child's pid, which signal_group targets with
  // -pid. The empty mask and the default dispositions undo any signals the caller blocks or
  // ignores.
  if (rc == 0) rc = ::posix_spawnattr_setflags(&s.attr_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc == 0) rc = ::posix_spawnattr_setpgroup(&s.attr_, 0);
  if (rc == 0) rc = ::posix_spawnattr_setsigmask(&s.attr_, &none);
  if (rc == 0) rc = ::posix_spawnattr_setsigdefault(&s.attr_, &all);
  if (rc != 0) return fail(os_error_text(rc));

  // argv[0] is the program string. The pointers point into desc's strings, which live through the
  // spawn call.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(desc.program.c_str()));
  for (const auto& a : desc.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // desc.env is passed as it is, so an empty list starts the child with an empty environment.
  std::vector<char*> envp;
  for (const auto& e : desc.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = 0;
  // A name without '/' goes through posix_spawnp's search of the caller's PATH. Any name with '/'
  // is used as a path.
  bool bare = desc.program.find('/') == std::string::npos;
  if (desc.program.empty()) rc = ENOENT;
  else if (bare) rc = ::posix_spawnp(&pid, desc.program.c_str(), &s.fa_, &s.attr_, argv.data(), envp.data());
  else rc = ::posix_spawn(&pid, desc.program.c_str(), &s.fa_, &s.attr_, argv.data(), envp.data());
  if (rc != 0) return fail(os_error_text(rc));

  // Only the read ends are kept. The write ends are destroyed with out_pipe and err_pipe when the
  // function returns.
  OwnedFd out_read, err_read;
  if (out_pipe) out_read = std::move(out_pipe->read);
  if (err_pipe) err_read = std::move(err_pipe->read);
  // The write ends close here: the child holds the only copies.
  return std::make_shared<ChildProcess>(pid, std::move(out_read), std::move(err_read));
}

Result<ProcessOutput> run_collect(SpawnSpec desc) {
  desc.out = ChildStream::Pipe;
  desc.err = ChildStream::Pipe;
  auto child = spawn_process(desc);
  if (!child) return fail(child.error());
  OwnedFd fds[2] = {(*child)->take_stdout(), (*child)->take_stderr()};
  ProcessOutput result;
  std::string* sinks[2] = {&result.out, &result.err};
  char buf[65536];
  std::optional<std::string> read_error;
  // The poll set is rebuilt on each turn from the streams still open. which maps a poll slot back
  // to its stream, 0 for out and 1 for err.
  while (fds[0] || fds[1]) {
    pollfd p[2];
    nfds_t n = 0;
    int which[2];
    for (int i = 0; i < 2; ++i) {
      if (!fds[i]) continue;
      p[n] = {fds[i].get(), POLLIN, 0};
      which[n++] = i;
    }
    if (::poll(p, n, -1) < 0) {
      if (errno == EINTR) continue;
      read_error = os_error_text(errno);
      break;
    }
    for (nfds_t k = 0; k < n; ++k) {
      // POLLHUP and POLLERR count too, so a closed write end leads to a read of 0, and that stream
      // is dropped.
      if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      int i = which[k];
      ssize_t got = ::read(fds[i].get(), buf, sizeof buf);
      if (got > 0) sinks[i]->append(buf, static_cast<std::size_t>(got));
      else if (got == 0) fds[i] = OwnedFd();
      else if (errno != EINTR && errno != EAGAIN) {
        read_error = os_error_text(errno);
        fds[i] = OwnedFd();
      }
    }
    if (read_error) break;
  }
  if (read_error) return fail(*read_error);  // the child is killed and reaped with its handle
  // Reached only after both streams have hit end of file, so the child's output is complete.
  auto code = (*child)->wait();
  if (!code) return fail(code.error());
  result.code = *code;
  return result;
}

}  // namespace velkor
