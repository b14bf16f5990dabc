// File-system helpers shared by the record, clip and runtime commands.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velkor {

namespace fs = std::filesystem;

inline constexpr std::string_view kAppIdentifier = "team.velkor.client";

// "$XDG_DATA_HOME/team.velkor.client", else "$HOME/.local/share/team.velkor.client", created with
// its parents (the last folder with mode 0700). Resolved at every call. Failure:
// "找不到应用数据目录: {}".
Result<fs::path> app_data_root();
// The same folder, resolved without creating anything (for commands that only read).
Result<fs::path> app_data_root_path();
// The failure of a data folder that is something else (a plain file):
// "找不到应用数据目录: {path} 是一个文件，不是文件夹——把它移走或改名后重新打开程序".
std::string data_root_not_folder_text(const fs::path& root);

// The operating system's message for an errno value, then " (os error N)".
std::string os_error_text(int err);
std::string os_error_text(const std::error_code& ec);

// A file's modification time (links followed) in whole milliseconds since 1970; 0 when it cannot
// be read or lies before 1970.
std::int64_t mtime_ms(const fs::path& path);

// True when `p` is `base` or lies under it, compared part by part (both as given: resolve them first).
bool is_within(const fs::path& p, const fs::path& base);

// Wall-clock milliseconds since 1970-01-01 00:00 UTC.
std::int64_t now_unix_ms();

// Run identifiers and artifact names: 1 to 80 bytes of A-Z, a-z, 0-9, '_' and '-'.
inline constexpr std::string_view kInvalidIdentifierText = "非法标识符：只允许字母数字下划线连字符";
Result<void> validate_identifier(std::string_view value);

// Whole-file reads and writes; failures carry os_error_text.
Result<std::string> read_file(const fs::path& path);
// Reads a text file that must be UTF-8; "stream did not contain valid UTF-8" otherwise.
Result<std::string> read_text_file(const fs::path& path);
// Reads of files that must be regular files (links followed). The file is opened without waiting,
// then judged on what was opened: a FIFO that no one writes to would hold an ordinary open, and
// the worker thread doing it, for ever. `text` is what a command puts after its own prefix: the
// system's text (also for a folder: "Is a directory"), kNotRegularFileText, or the size sentence.
struct FileReadFault {
  enum class Kind { Missing, NotRegular, TooLarge, Failed };
  Kind kind;
  std::string text;
};
inline constexpr std::string_view kNotRegularFileText = "不是普通文件";
inline constexpr std::size_t kNoReadLimit = std::numeric_limits<std::size_t>::max();
// The descriptor of the opened regular file (close-on-exec; the caller closes it). Missing: the
// path names nothing (ENOENT, ENOTDIR).
std::expected<int, FileReadFault> open_regular_file(const fs::path& path);
// The whole file, at most `limit` bytes; past it TooLarge with "文件超过 {n} MiB".
std::expected<std::string, FileReadFault> read_regular_file(const fs::path& path, std::size_t limit = kNoReadLimit);
// The rest of an open file from its current position, at most `limit` bytes, as above.
std::expected<std::string, FileReadFault> read_open_file(int fd, std::size_t limit = kNoReadLimit);
// The size sentence of a limit: "文件超过 {n} MiB" (or "文件超过 {n} 字节").
std::string too_large_text(std::size_t limit);
// The file a path names once its final symbolic links are followed (at most 40): where a write
// that follows links lands.
fs::path final_target(fs::path path);
// Writes (creating or truncating) the whole file.
Result<void> write_file(const fs::path& path, std::string_view data);
// Replaces the whole file atomically: the data goes into a temporary file in the same folder,
// which is flushed to disk and renamed over `path` (a final symbolic link is followed, as a write
// in place would). On any failure the old file stays as it was and the temporary file is removed.
Result<void> replace_file(const fs::path& path, std::string_view data);
// The same, telling a failed rename (the new text was complete) from a failed write.
struct ReplaceFailure {
  bool renaming;
  std::string text;
};
std::expected<void, ReplaceFailure> replace_file_stepwise(const fs::path& path, std::string_view data);
// Writes all of `data` to fd, again after an interruption or a short write.
Result<void> write_all(int fd, std::string_view data);

// Test seam: when set, every write of the helpers above goes through `hook` instead of ::write
// (to fail as a full disk would). nullptr restores ::write.
using WriteHook = long (*)(int fd, const void* data, std::size_t size);
void set_write_hook(WriteHook hook);
// Creates the folder with its parents.
Result<void> create_dirs(const fs::path& path);

}  // namespace velkor
