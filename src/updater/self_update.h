// The update component on Linux.
//
// Release document at the endpoint (JSON):
//   {"version": "0.7.42", "notes": "...", "pub_date": "2025-01-31T08:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://.../velkor", "signature": "<Base64 of the
//    minisign signature file>"}}}
// A release is offered when its version ranks above the running one by semantic-version
// precedence and it names a download and a signature for this platform. The download is held in
// memory and checked against the configured public key before anything is written; the verified
// file then replaces the executable atomically (a temporary file beside it, fsync, rename), and
// the program restarts itself with exec.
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
};

// nullopt when the release document's version is not newer than the running one.
Result<std::optional<Release>> check_release(const Updater& updater);

struct DownloadCallbacks {
  // After every received piece: its length and the announced Content-Length (nullopt when none).
  std::function<void(std::uint64_t chunk, std::optional<std::uint64_t> total)> on_chunk;
  // Once, after the last piece.
  std::function<void()> on_complete;
};

// Downloads the release, then checks its signature; the verified bytes.
Result<std::string> download_verified(const Updater& updater, const Release& release, const DownloadCallbacks& cb);

// Puts `bytes` in place of `target`: a temporary file in the same folder with the target's mode
// (0755 when there is no target yet), fsync, rename over the target, fsync of the folder. The
// temporary file is removed when a step fails.
Result<void> replace_executable(const std::filesystem::path& target, std::string_view bytes);

// The running program's file (/proc/self/exe).
std::filesystem::path running_executable();

// Starts `executable` in place of this process with this process's arguments. Returns only when
// exec failed.
Result<void> restart_with_exec(const std::filesystem::path& executable);

}  // namespace velkor::updater
