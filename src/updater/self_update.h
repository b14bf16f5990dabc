// The update component on Linux.
//
// Release document at the endpoint (JSON):
//   {"version": "0.7.42", "notes": "...", "pub_date": "2025-01-31T08:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://.../velkor", "signature": "<Base64 of the
//    minisign signature file>"}}}
// A release is offered when its version ranks above the running one by semantic-version
// precedence and it names a download and a signature for this platform; the platform entry may
// also give the file's "size" in bytes, which caps the download (512 MiB when it gives none). The
// download is streamed into a temporary file beside the executable, checked against the configured
// public key, and only then renamed over the executable (fsync first); the program restarts
// itself with exec. A download that delivers nothing for a minute is abandoned.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "updater/minisign.h"
#include "updater/semver.h"

namespace velkor::updater {

inline constexpr std::string_view kPlatformTarget = "linux-x86_64";

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // tried in order until one answers with a release document
  std::string pubkey;                  // Base64 of the two-line public-key file
  std::string current_version;
  std::string target{kPlatformTarget};
  std::chrono::milliseconds check_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};  // the download has no total limit
  // How long the download may deliver nothing before it is abandoned.
  std::chrono::milliseconds stall_limit{std::chrono::seconds(60)};
  // The download's cap when the release document gives no size.
  std::uint64_t default_size_limit = 512ull * 1024 * 1024;
};

// The build's settings: {service host}/updates/latest.json, the build's public key, the running
// version.
UpdaterSettings configured_settings();

struct Updater {
  UpdaterSettings settings;
  PublicKey key;
  SemVer current;
};

// Fails when no endpoint is configured, the key is missing or malformed, or the running version is
// not a semantic version.
Result<Updater> make_updater(const UpdaterSettings& settings);

// A newer release, as the endpoint describes it.
struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;  // Base64 of the signature file
  std::optional<std::uint64_t> size;  // the file's size in bytes, when the document gives it
};

// nullopt when the release document's version is not newer than the running one.
Result<std::optional<Release>> check_release(const Updater& updater);

struct DownloadCallbacks {
  // After every received piece: its length and the announced Content-Length (nullopt when none).
  std::function<void(std::uint64_t chunk, std::optional<std::uint64_t> total)> on_chunk;
  // Once, after the last piece.
  std::function<void()> on_complete;
};

// Downloads the release into a temporary file beside `target`, checks its signature and renames
// it over `target`. The download fails past the release's size (or the default cap) and when it
// delivers nothing for the stall limit; on every failure the temporary file is removed and the
// target is left as it was.
Result<void> download_and_replace(const Updater& updater, const Release& release, const DownloadCallbacks& cb,
                                  const std::filesystem::path& target);

// A temporary file in the target's folder that becomes the target on commit: the target's mode
// (0755 when there is no target yet), fsync, rename over the target, fsync of the folder. It is
// removed when it goes out of scope uncommitted.
class StagedFile {
 public:
  // Failure: "写入新版本失败: {}".
  static Result<StagedFile> create(const std::filesystem::path& target);
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  ~StagedFile();

  // Failure: "写入新版本失败: {}".
  Result<void> write(std::string_view bytes);
  // Failures: "写入新版本失败: {}", "替换程序文件失败: {}".
  Result<void> commit();
  const std::filesystem::path& path() const { return path_; }

 private:
  StagedFile(std::filesystem::path target, std::filesystem::path path, int fd)
      : target_(std::move(target)), path_(std::move(path)), fd_(fd) {}
  void discard();
  std::filesystem::path target_;
  std::filesystem::path path_;
  int fd_ = -1;
};

// Puts `bytes` in place of `target` through a StagedFile.
Result<void> replace_executable(const std::filesystem::path& target, std::string_view bytes);

// The running program's file (/proc/self/exe).
std::filesystem::path running_executable();

// Starts `executable` in place of this process with this process's arguments. Returns only when
// exec failed.
Result<void> restart_with_exec(const std::filesystem::path& executable);

}  // namespace velkor::updater
