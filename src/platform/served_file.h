// Local files for the file scheme: the file is opened by its path exactly as the page gave it (no
// segment dropped, no trailing slash or "/." taken away), and every check is made on the file that
// was opened, so no other spelling of a refused file's path gets through.
#pragma once
#include <cstdint>
#include <string>

namespace velkor::platform {

struct ServedFile {
  int fd = -1;            // open for reading when status is 200; the caller closes it
  std::int64_t size = 0;  // bytes, when status is 200; -1 when the file states no true size
  int status = 404;       // 200, 403 (not allowed: the secrets file, no permission) or 404
};

// Opens a regular file by its absolute path; anything else (a folder, a FIFO, a device, a missing
// path, a path with a trailing slash) is 404, the secrets file and its temporaries 403.
ServedFile open_served_file(const std::string& path);

}  // namespace velkor::platform
