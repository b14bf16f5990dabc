// A disk that fills up: while a FullDisk lives, the file helpers' writes take `room` bytes in all
// and then fail with ENOSPC, as on a full disk (no privilege or small file system needed).
#pragma once
#include <cerrno>
#include <cstddef>
#include <unistd.h>

#include <atomic>

#include "core/fs.h"

namespace velkor::testing {

class FullDisk {
 public:
  explicit FullDisk(std::size_t room) {
    room_.store(room);
    set_write_hook(&write_into_room);
  }
  ~FullDisk() { set_write_hook(nullptr); }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

 private:
  static long write_into_room(int fd, const void* data, std::size_t size) {
    std::size_t room = room_.load();
    if (room == 0) {
      errno = ENOSPC;
      return -1;
    }
    std::size_t n = size < room ? size : room;
    ssize_t wrote = ::write(fd, data, n);
    if (wrote > 0) room_.fetch_sub(static_cast<std::size_t>(wrote));
    return wrote;
  }
  static inline std::atomic<std::size_t> room_{0};
};

}  // namespace velkor::testing
