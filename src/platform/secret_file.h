// The secret store's file backend, for desktops without an unlocked keyring: the front end's
// secrets (login token, model and speech keys) as one JSON object of name → value in a file
// readable and writable by the user only (mode 0600), inside the application data folder (mode
// 0700). Every change rewrites the whole file through a temporary file in the same folder, synced
// and renamed over the old one, so a crash leaves either the old or the new file, never a torn one.
// Callers serialise access (the store holds one lock around each call).
#pragma once
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"

namespace velkor::platform {

inline constexpr const char* kSecretFileName = "secrets.json";

// app_data_root/secrets.json, the folder created when missing.
Result<std::filesystem::path> secret_file_path();

// True when the file is the secrets file, or a temporary file of its rewrite
// (".secrets.json.XXXXXX" beside it), by any name (a link, "..", another hard link): the same file
// on the same device. The file scheme never serves it; it decides on the file it opened.
bool is_secret_file(const struct stat& file);
bool is_secret_file(const std::filesystem::path& path);

// The value stored under key, or nullopt. A missing file holds nothing. A file that is not a JSON
// object of texts, or that others may read, is refused (the failure names the file).
Result<std::optional<std::string>> secret_file_get(const std::filesystem::path& file, const std::string& key);

// Stores the value under key (nullopt removes it) and rewrites the file atomically with mode 0600.
// A file that cannot be read is never replaced: its other entries would be lost.
Result<void> secret_file_set(const std::filesystem::path& file, const std::string& key,
                             const std::optional<std::string>& value);

}  // namespace velkor::platform
