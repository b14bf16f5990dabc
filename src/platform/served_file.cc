#include "platform/served_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/secret_file.h"

namespace velkor::platform {

ServedFile open_served_file(const std::string& path) {
  if (path.empty() || path[0] != '/') return {};
  // O_NONBLOCK: opening a FIFO must not wait for a writer
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return {-1, 0, errno == EACCES || errno == EPERM ? 403 : 404};
  struct stat st;
  int status = 200;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) status = 404;
  else if (is_secret_file(st)) status = 403;
  if (status != 200) {
    ::close(fd);
    return {-1, 0, status};
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::int64_t size = static_cast<std::int64_t>(st.st_size);
  // Files of the kernel's own (under /proc) state a size of 0 and still hold text: a file that says
  // 0 but yields a byte has no stated size.
  char probe;
  if (size == 0 && ::pread(fd, &probe, 1, 0) == 1) size = -1;
  return {fd, size, 200};
}

}  // namespace velkor::platform
