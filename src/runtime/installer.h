// The runtime installer: fetches the runtime manifest from the service host and, component by
// component, downloads into a part file (resuming an earlier partial download), verifies the
// SHA-256 digest, unpacks ZIP components through a staging folder and a rename (or copies a single
// file into place), and finally writes the runtime's .version marker. Progress and the one outcome
// go out as "runtime-log" records.
//
// Work files in the runtime folder: ".download/<id>.part" (kept until the component is placed or
// fails verification, so a later task resumes it) and ".staging/<id>" (the unpacked archive before
// it is moved to its place).
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "platform/app.h"

namespace velkor::installer {

namespace fs = std::filesystem;

inline constexpr std::string_view kRuntimeLogEvent = "runtime-log";
inline constexpr std::string_view kManifestPath = "/runtime/runtime-manifest.json";
// The only ids a skip list may name.
inline constexpr std::string_view kKnownComponentIds[] = {"python", "site-packages", "ffmpeg", "model", "notices"};

inline constexpr std::string_view kBusyText = "配齐任务已经在跑了，等它完成或点停止";
inline constexpr std::string_view kCancelText = "已取消（已下好的部分会保留，下次续传）";
inline constexpr std::string_view kEmptyManifestText = "运行时清单是空的（服务端配置问题）";
// What a body that is not JSON at all reports inside the manifest parse failure.
inline constexpr std::string_view kDecodeBodyText = "error decoding response body";

// --- the manifest ----------------------------------------------------------------------------

struct Component {
  std::string id;
  std::vector<std::string> urls;
  std::string sha256;
  std::uint64_t bytes = 0;
  std::string kind = "zip";  // "file": the download is the file; anything else: a ZIP archive
  std::string dest;          // relative to the runtime folder
};

struct Manifest {
  std::string version;
  std::vector<Component> components;
};

// Reads a manifest strictly: a missing required key, a key given twice, a value of the wrong type
// (a negative, fractional or too large `bytes` included) or text that is not JSON is refused. A
// record may also be written as an array of its values in declaration order. Ids must be plain
// names (letters, digits, ".", "_", "-"; not "." or "..") and every `dest` must stay inside the
// runtime folder. The failure text is the fault's description.
Result<Manifest> parse_manifest(std::string_view body);

// True when the id may name work files: letters, digits, ".", "_" and "-", and not "." or "..".
bool is_plain_id(std::string_view id);
// True when the path is relative, has no root or drive, and none of its parts (split on "/" and
// "\") is empty, "." or "..".
bool is_contained_relative_path(std::string_view path);

// The text between the first "//" and the next "/" after it; the whole URL without "//"; the rest
// after "//" when no "/" follows.
std::string url_host(std::string_view url);

// --- the steps of one component --------------------------------------------------------------

// Lower-case hexadecimal SHA-256 of the file, read in pieces of 1 MiB. Failure: the system's
// error text.
Result<std::string> sha256_file(const fs::path& path);
// The expected digest matches when equal after trimming white space, ASCII case ignored.
bool digest_matches(std::string_view expected, std::string_view actual_hex);

// What an archive may unpack to: ten times its listed size, or 4 GiB when no size is listed
// (or ten times would not fit in 64 bits).
inline constexpr std::uint64_t kUnlistedUnpackLimit = 4ull * 1024 * 1024 * 1024;
std::uint64_t unpack_limit(std::uint64_t listed_bytes);

// Extracts every entry of the ZIP archive into `folder`, creating folders as needed. Entries
// whose path is absolute or would leave the folder, symbolic links and other special entries,
// and entries whose checksum does not match are refused, and unpacking stops once the entries
// written add up to more than `limit` bytes. Failure texts: "压缩包打不开：{e}",
// "解压失败：{e}（下载可能损坏）" or "解压出的内容超过 {limit} 字节的上限，已停止解压（压缩包可能有问题）".
Result<void> extract_zip(const fs::path& archive, const fs::path& folder,
                         std::uint64_t limit = kUnlistedUnpackLimit);

// Rewrites every "python3*._pth" file directly in the folder to name the interpreter's standard
// library archive, its own folder and site-packages, and to import site.
Result<void> fix_python_pth(const fs::path& folder);

// --- the task --------------------------------------------------------------------------------

// The two process-wide flags (sequentially consistent).
struct Flags {
  std::atomic<bool> running{false};
  std::atomic<bool> cancel{false};
};
Flags& process_flags();

struct Options {
  std::string manifest_url;  // the service host's address + kManifestPath
  fs::path runtime_dir;
  std::vector<std::string> skip;
  // A download attempt's limit on connecting, and how long a transfer may deliver nothing before
  // the attempt counts as failed.
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(30);
  std::chrono::milliseconds stall_limit = std::chrono::seconds(60);
  // Tests only: trust the roots in this PEM file instead of the system's.
  std::string ca_file{};
};

// Receives each runtime-log record (keys in ascending order).
using EmitRecord = std::function<void(const Json&)>;

// The whole task, on the calling thread: ends by clearing `flags.running`, then emitting exactly
// one closing record ("done" with the version, or "error" with the failure text).
void install_runtime(const Options& options, Flags& flags, const EmitRecord& emit);

// Claims the running flag (the busy text when a task runs already), clears the cancel flag and
// starts install_runtime on a thread of its own without waiting for it.
Result<void> start_install(Options options, Flags& flags, EmitRecord emit);

// Emits runtime-log records to the application's web views; a failure to emit is ignored.
EmitRecord app_emitter(platform::AppHandle app);

// The options of the running program: the service host's manifest and the per-user runtime folder.
Options default_options(std::vector<std::string> skip);

}  // namespace velkor::installer
