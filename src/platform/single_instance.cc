/*
 * Keeps one running instance per id and folder. claim_single_instance takes an exclusive flock on
 * <id>.lock and, while holding it, listens on <id>.sock. A later process that finds the lock taken
 * connects to that socket instead, sends its arguments and working folder as JSON, shuts down its
 * write side and waits for "ok\n". The holder reads each such message through
 * InstanceLock::accept_handover, which checks the peer's user before acknowledging. Dropping the
 * InstanceLock removes the socket and releases the lock.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "core/fs.h"
#include "core/json.h"

namespace velkor::platform {
namespace {

// 1 << 20 is 1 MiB; read_all checks the size after appending, so up to 4095 more bytes may be read
// before it gives up.
constexpr std::size_t kMaxMessage = 1 << 20;
constexpr std::string_view kAck = "ok\n";

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  // The path needs room for its terminating NUL, which the memcpy copies too.
  if (p.size() >= sizeof(addr.sun_path)) return fail("single-instance socket path too long: " + p);
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

// Waits until fd is readable (or the peer closed) at most `limit`.
bool wait_readable(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    int r = ::poll(&p, 1, static_cast<int>(limit.count()));
    // After EINTR, the wait starts again with the whole limit.
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

Result<std::string> read_all(int fd, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::string out;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !wait_readable(fd, left)) return fail("single-instance peer sent nothing in time");
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    // End of stream ends the message, so the sender must shut down its write side.
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > kMaxMessage) return fail("single-instance message too long");
  }
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Sends the hand-over to the running instance and waits for its acknowledgement.
Result<void> hand_over(const std::filesystem::path& socket_path, const Handover& mine,
                       std::chrono::milliseconds limit) {
  auto addr = socket_address(socket_path);
  if (!addr) return fail(addr.error());
  Json msg = {{"args", mine.args}, {"cwd", mine.cwd}};
  std::string text = dump(msg);
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::string last_error;
  // The holder may be between taking the lock and listening: try again until the limit.
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(os_error_text(errno));
    // Once connected, there is no second attempt: a failed send or a reply other than exactly
    // "ok\n" ends the hand-over.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(sockaddr_un)) == 0) {
      bool sent = write_all(fd, text) && ::shutdown(fd, SHUT_WR) == 0;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // The remaining time is raised to at least 1 ms, so read_all never gets a zero or negative
      // limit.
      auto reply = sent ? read_all(fd, std::max(left, std::chrono::milliseconds(1)))
                        : Result<std::string>(fail(os_error_text(errno)));
      ::close(fd);
      if (reply && *reply == kAck) return {};
      return fail("the running instance did not acknowledge the hand-over");
    }
    last_error = os_error_text(errno);
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return fail("the running instance does not answer: " + last_error);
}

}  // namespace

InstanceLock::InstanceLock(int lock_fd, int listen_fd, std::filesystem::path socket_path)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {}

// The socket is unlinked while the lock is still held, so this cannot remove a socket that a new
// holder has just bound.
InstanceLock::~InstanceLock() {
  ::unlink(socket_path_.c_str());
  ::close(listen_fd_);
  ::close(lock_fd_);
}

Result<Handover> InstanceLock::accept_handover(std::chrono::milliseconds read_limit) {
  int fd;
  do fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(os_error_text(errno));
  // Closes the accepted connection on every return below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  ucred cred{};
  socklen_t len = sizeof cred;
  // SO_PEERCRED gives the connecting process's credentials; only the same effective user may hand
  // over.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid())
    return fail("single-instance peer of another user refused");
  auto text = read_all(fd, read_limit);
  if (!text) return fail(text.error());
  auto msg = parse_json_lenient(*text);
  if (!msg || !msg->is_object() || !(*msg)["args"].is_array() || !(*msg)["cwd"].is_string())
    return fail("malformed single-instance message");
  Handover h;
  for (const auto& a : (*msg)["args"]) {
    if (!a.is_string()) return fail("malformed single-instance message");
    h.args.push_back(a.get<std::string>());
  }
  h.cwd = (*msg)["cwd"].get<std::string>();
  // The acknowledgement goes out only after the whole message has parsed; its send result is not
  // checked.
  write_all(fd, kAck);
  return h;
}

Result<std::filesystem::path> instance_dir(std::string_view id) {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  // XDG_RUNTIME_DIR is used as it stands, without the checks below.
  if (xdg && *xdg) return std::filesystem::path(xdg);
  std::filesystem::path dir = "/tmp/" + std::string(id) + "-" + std::to_string(::geteuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error_text(errno));
  struct stat st{};
  // lstat does not follow a link: for id "app" and uid 1000, /tmp/app-1000 must be a real folder
  // of this user with no group or other access, even when it already existed.
  if (::lstat(dir.c_str(), &st) != 0) return fail(os_error_text(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return fail("unsafe single-instance folder: " + dir.string());
  return dir;
}

Result<std::unique_ptr<InstanceLock>> claim_single_instance(const std::filesystem::path& dir, std::string_view id,
                                                            const Handover& mine,
                                                            std::chrono::milliseconds answer_limit) {
  auto lock_path = dir / (std::string(id) + ".lock");
  auto socket_path = dir / (std::string(id) + ".sock");
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return fail("single-instance lock " + lock_path.string() + ": " + os_error_text(errno));
  // EWOULDBLOCK means another process holds the lock; any other error is a failure.
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(lock_fd);
    if (err != EWOULDBLOCK) return fail("single-instance lock " + lock_path.string() + ": " + os_error_text(err));
    if (auto r = hand_over(socket_path, mine, answer_limit); !r) return fail(r.error());
    // An empty pointer means the hand-over reached the running instance and this process holds
    // nothing.
    return std::unique_ptr<InstanceLock>();
  }
  auto addr = socket_address(socket_path);
  if (!addr) {
    ::close(lock_fd);
    return fail(addr.error());
  }
  // A socket left by a process that ended without cleaning up: the lock proves it is stale.
  ::unlink(socket_path.c_str());
  int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // With umask 077, the socket file is bound without group or other access; errno is saved before
  // the mask is restored.
  mode_t old_mask = ::umask(077);
  bool ok = listen_fd >= 0 && ::bind(listen_fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(sockaddr_un)) == 0 &&
            ::listen(listen_fd, 8) == 0;
  int err = errno;
  ::umask(old_mask);
  if (!ok) {
    if (listen_fd >= 0) ::close(listen_fd);
    ::close(lock_fd);
    return fail("single-instance socket " + socket_path.string() + ": " + os_error_text(err));
  }
  return std::make_unique<InstanceLock>(lock_fd, listen_fd, socket_path);
}

}  // namespace velkor::platform
