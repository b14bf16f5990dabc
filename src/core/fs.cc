/*
 * Wraps POSIX calls and std::filesystem into Result-returning helpers. They cover errno texts, the
 * per-user data folder, whole-file reads with or without a size limit, and writes that either
 * truncate in place or go through a temporary file renamed over the target. Every write loop runs
 * through write_all, whose system call a test hook can replace. Reads that require a regular file
 * open it without blocking, judge its type on the descriptor, then read that same descriptor, so
 * the file judged is the file read.
 */
#include "core/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "core/process.h"
#include "core/text.h"

namespace velkor {

// The strerror text loses its trailing blanks before the suffix; err = 2 gives the system's
// message followed by " (os error 2)".
std::string os_error_text(int err) {
  std::string msg = std::strerror(err);
  while (!msg.empty() && std::isspace(static_cast<unsigned char>(msg.back()))) msg.pop_back();
  return msg + " (os error " + std::to_string(err) + ")";
}

std::string os_error_text(const std::error_code& ec) {
  // Only these two categories carry errno values; any other category gives its own message without
  // the suffix.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return os_error_text(ec.value());
  return ec.message();
}

Result<void> create_dirs(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return fail(os_error_text(ec));
  return {};
}

// XDG_DATA_HOME counts only when set, non-empty and absolute; a relative value falls back to HOME.
// Nothing is created here.
Result<fs::path> app_data_root_path() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / kAppIdentifier;
  if (home && *home) return fs::path(home) / ".local" / "share" / kAppIdentifier;
  return fail("找不到应用数据目录: unknown path");
}

std::string data_root_not_folder_text(const fs::path& root) {
  return "找不到应用数据目录: " + utf8_lossy(root.native()) + " 是一个文件，不是文件夹——把它移走或改名后重新打开程序";
}

Result<fs::path> app_data_root() {
  auto root = app_data_root_path();
  if (!root) return root;
  std::error_code ec;
  // Parents are made with the default mode and only the last folder with 0700. EEXIST is accepted
  // in case the folder appears between the two checks, and the second is_directory catches a path
  // that exists as a plain file.
  if (!fs::is_directory(*root, ec)) {
    if (auto made = create_dirs(root->parent_path()); !made) return fail("找不到应用数据目录: " + made.error());
    if (::mkdir(root->c_str(), 0700) != 0 && errno != EEXIST)
      return fail("找不到应用数据目录: " + os_error_text(errno));
    if (!fs::is_directory(*root, ec)) return fail(data_root_not_folder_text(*root));
  }
  return root;
}

// std::mismatch stops at the end of base, and parts are compared whole. So "/a/b/c" is within
// "/a/b", "/a/bc" is not, "/a" is not within "/a/b", and an empty base contains everything.
bool is_within(const fs::path& p, const fs::path& base) {
  auto [b, _] = std::mismatch(base.begin(), base.end(), p.begin(), p.end());
  return b == base.end();
}

// stat follows links; nanoseconds are cut to whole milliseconds, so 1 s plus 999,999,999 ns gives
// 1999.
std::int64_t mtime_ms(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

std::int64_t now_unix_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Bytes are checked, not characters: any non-ASCII byte fails, and the limit is 80 bytes.
Result<void> validate_identifier(std::string_view v) {
  if (v.empty() || v.size() > 80) return fail(std::string(kInvalidIdentifierText));
  for (char c : v) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return fail(std::string(kInvalidIdentifierText));
  }
  return {};
}

// Reads to end of file in 64 KiB steps with no size limit, retrying after EINTR; the descriptor is
// closed on every path out.
Result<std::string> read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(os_error_text(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::expected<int, FileReadFault> open_regular_file(const fs::path& path) {
  using Kind = FileReadFault::Kind;
  // O_NONBLOCK keeps the open itself from waiting on a FIFO; the type is judged only afterwards,
  // on the descriptor.
  OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) {
    int err = errno;
    // ENOTDIR counts as missing: a path that runs through a plain file names nothing.
    return std::unexpected(FileReadFault{err == ENOENT || err == ENOTDIR ? Kind::Missing : Kind::Failed, os_error_text(err)});
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(FileReadFault{Kind::Failed, os_error_text(errno)});
  // release hands the descriptor to the caller.
  if (S_ISREG(st.st_mode)) return fd.release();
  // A folder is a Failed read with the system's EISDIR text, not NotRegular.
  if (S_ISDIR(st.st_mode)) return std::unexpected(FileReadFault{Kind::Failed, os_error_text(EISDIR)});
  return std::unexpected(FileReadFault{Kind::NotRegular, std::string(kNotRegularFileText)});
}

// Whole MiB are shown as MiB, anything else in bytes: 16777216 gives 16 MiB, 1000000 gives the
// byte count.
std::string too_large_text(std::size_t limit) {
  constexpr std::size_t kMiB = 1024 * 1024;
  if (limit % kMiB == 0) return "文件超过 " + std::to_string(limit / kMiB) + " MiB";
  return "文件超过 " + std::to_string(limit) + " 字节";
}

std::expected<std::string, FileReadFault> read_open_file(int fd, std::size_t limit) {
  const auto too_large = [limit] { return std::unexpected(FileReadFault{FileReadFault::Kind::TooLarge, too_large_text(limit)}); };
  struct stat st;
  // The early check applies only to regular files and counts from the current position: at offset
  // 100 of a 150-byte file, 50 bytes count against the limit. A failed lseek gives -1, which
  // counts as position 0.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (st.st_size > at && static_cast<std::uint64_t>(st.st_size - (at < 0 ? 0 : at)) > limit) return too_large();
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(FileReadFault{FileReadFault::Kind::Failed, os_error_text(errno)});
    if (n == 0) break;
    // the file may have grown since it was looked at
    if (out.size() + static_cast<std::size_t>(n) > limit) return too_large();
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::expected<std::string, FileReadFault> read_regular_file(const fs::path& path, std::size_t limit) {
  auto opened = open_regular_file(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  // The descriptor is owned here for the length of the read.
  const OwnedFd fd(*opened);
  return read_open_file(fd.get(), limit);
}

Result<std::string> read_text_file(const fs::path& path) {
  auto data = read_file(path);
  if (!data) return data;
  // Invalid UTF-8 anywhere fails the whole read with the fixed text, giving no position.
  if (!is_valid_utf8(*data)) return fail("stream did not contain valid UTF-8");
  return data;
}

namespace {
// Atomic so the hook can be swapped while other threads write; write_all loads it once and keeps
// it for all its steps.
std::atomic<WriteHook> g_write_hook{nullptr};
}  // namespace

void set_write_hook(WriteHook hook) { g_write_hook.store(hook); }

Result<void> write_all(int fd, std::string_view data) {
  WriteHook hook = g_write_hook.load();
  while (!data.empty()) {
    ssize_t n = hook ? hook(fd, data.data(), data.size()) : ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    // A short write drops only the bytes written and the loop sends the rest.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> write_file(const fs::path& path, std::string_view data) {
  // O_TRUNC empties the old file first, so a failed write leaves it partly written; replace_file
  // keeps the old file instead.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(os_error_text(errno));
  auto written = write_all(fd, data);
  // close is checked as well, since a write error can first show at close; an error from the write
  // itself is reported first.
  int closed = ::close(fd);
  if (!written) return written;
  if (closed != 0) return fail(os_error_text(errno));
  return {};
}

// Relative targets are taken from the link's own folder: a -> b -> /x/c gives /x/c. A non-link,
// missing or unreadable path ends the walk with the path reached so far.
fs::path final_target(fs::path path) {
  for (int i = 0; i < 40; ++i) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
    fs::path target = fs::read_symlink(path, ec);
    if (ec) return path;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return path;
}

std::expected<void, ReplaceFailure> replace_file_stepwise(const fs::path& requested, std::string_view data) {
  const fs::path path = final_target(requested);
  // mkostemp creates a new file of its own (O_EXCL): a link planted under a temporary's name is
  // never followed.
  std::string tmp = (path.parent_path() / ("." + path.filename().native() + ".tmp-XXXXXX")).native();
  // mkostemp fills in the XXXXXX of tmp in place, so tmp then names the created file for unlink
  // and rename.
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(ReplaceFailure{false, os_error_text(errno)});
  // Closes the descriptor if it is still open and removes the temporary file, whichever step
  // failed; renaming tells the caller whether all the data had been written.
  auto failed = [&](bool renaming, std::string text) -> std::expected<void, ReplaceFailure> {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(ReplaceFailure{renaming, std::move(text)});
  };
  // mkostemp creates the file with mode 0600; fchmod gives it the 0644 that write_file uses.
  if (::fchmod(fd, 0644) != 0) return failed(false, os_error_text(errno));
  if (auto written = write_all(fd, data); !written) return failed(false, written.error());
  // The data is flushed to disk before the rename, so the name never points at a file whose
  // contents are not yet stored.
  if (::fsync(fd) != 0) return failed(false, os_error_text(errno));
  int closed = ::close(fd);
  // fd is cleared before close's result is checked, so failed does not close it a second time.
  fd = -1;
  if (closed != 0) return failed(false, os_error_text(errno));
  // Within one folder, rename swaps the target in one step: readers see either the old file or the
  // new one.
  if (::rename(tmp.c_str(), path.c_str()) != 0) return failed(true, os_error_text(errno));
  return {};
}

Result<void> replace_file(const fs::path& path, std::string_view data) {
  auto replaced = replace_file_stepwise(path, data);
  if (!replaced) return fail(std::move(replaced.error().text));
  return {};
}

}  // namespace velkor
