// The clip folder's file commands and the source fingerprint. The front end keeps its clip,
// remix, studio and report files in one folder under the application data folder and reaches it
// only through these; paths from outside are checked to stay inside it.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace velkor {

namespace fs = std::filesystem;

inline constexpr std::uint64_t kFingerprintWholeLimit = 786'432;  // 768 KiB
inline constexpr std::uint64_t kFingerprintSampleSize = 262'144;  // 256 KiB

inline constexpr std::string_view kClipWriteOutside = "路径越界：只允许写剪辑目录内的文件";
inline constexpr std::string_view kClipReadOutside = "路径越界：只允许读剪辑目录内的文件";
inline constexpr std::string_view kClipListOutside = "路径越界：只允许列剪辑目录内的子目录";

// app_data_root() joined with "clip", created with its parents. Failures:
// "找不到应用数据目录: {}", "创建剪辑目录失败: {}".
Result<fs::path> open_clip_dir();

// Joins a relative path from outside to the clip folder, or answers none when it is refused: it
// has a ".." part, a leading "/" or "\" (root or UNC), a drive prefix ("C:"), a NUL byte, or
// resolves through a symbolic link to a place outside the folder. Both "/" and "\" separate parts;
// "\" becomes "/" in the joined path, which is otherwise the text unchanged.
std::optional<fs::path> clip_join(const fs::path& clip, std::string_view rel);

// The commands, over an opened clip folder.
Result<std::string> clip_write_file(const fs::path& clip, std::string_view rel, std::string_view content);
// What clip_read reads at most: the largest file the page writes there (a knowledge file of up to
// 8 MiB of text, and edit lists) with room to spare.
inline constexpr std::size_t kClipReadLimit = 32 * 1024 * 1024;
inline constexpr std::string_view kClipReadTooLargeText = "读文件失败: 文件超过 32 MiB";
inline constexpr std::string_view kClipReadNotAFileText = "读文件失败: 不是普通文件";

// The file's text, or null when the path does not exist. Only a regular file is read (a FIFO,
// a device or a folder is refused), and at most kClipReadLimit bytes.
Result<Json> clip_read_file(const fs::path& clip, std::string_view rel);
// [{mtimeMs, name}] of the sub-folders (links left out), newest first; "" lists the folder itself;
// a missing or unreadable folder is an empty list.
Result<Json> clip_list_subdirs(const fs::path& clip, std::string_view rel);

// {exists: false}, or {exists: true, fp, mtimeMs, size}: fp is the SHA-256 of the whole file (up
// to 768 KiB) or of three 256 KiB samples at 0, size / 2 and size - 256 KiB, followed by the
// size as 8 little-endian bytes.
Result<Json> source_fingerprint(const fs::path& path);

}  // namespace velkor
