// One running instance per user session: a lock file and a Unix socket in the user's runtime
// folder. The first start holds the lock and listens; a later start sends its arguments and
// working directory over the socket, waits for the acknowledgement and ends.
#pragma once
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace velkor::platform {

struct Handover {
  std::vector<std::string> args;
  std::string cwd;
};

// The first instance's claim: the lock is held and the socket listens until destruction.
class InstanceLock {
 public:
  InstanceLock(int lock_fd, int listen_fd, std::filesystem::path socket_path);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Waits for the next start to connect and reads its hand-over. A peer of another user, a
  // peer that sends nothing within `read_limit`, or a malformed message fails (the caller goes
  // on accepting).
  Result<Handover> accept_handover(std::chrono::milliseconds read_limit = std::chrono::seconds(2));

  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  int lock_fd_;
  int listen_fd_;
  std::filesystem::path socket_path_;
};

// The folder for the lock and the socket: $XDG_RUNTIME_DIR, else "/tmp/{id}-{uid}" (created
// with mode 0700 and checked to be ours).
Result<std::filesystem::path> instance_dir(std::string_view id);

// Claims the single instance `id` in `dir`. The first instance gets its lock; when another
// instance holds it, `mine` is handed over to it and the result is nullptr (this process should
// end with code 0). `answer_limit`: how long to wait for the holder's socket to answer.
Result<std::unique_ptr<InstanceLock>> claim_single_instance(
    const std::filesystem::path& dir, std::string_view id, const Handover& mine,
    std::chrono::milliseconds answer_limit = std::chrono::seconds(10));

}  // namespace velkor::platform
