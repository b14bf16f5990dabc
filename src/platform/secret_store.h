// The front end's secret store (login token, model and speech keys): the desktop keyring when one
// answers unlocked, else the user-only secrets file in the application data folder
// (platform/secret_file.h), else memory for the running session only. Which of the three is
// decided once, at the first use. Values set while the chosen place fails are kept in memory for
// the session and reported as not persistent. Any thread; calls may block on the keyring.
#pragma once
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velkor::platform {

// The desktop keyring, as the backend offers it (tests hand in a fake).
struct SecretKeyring {
  std::function<bool()> usable;
  std::function<Result<std::optional<std::string>>(const std::string& key)> get;
  std::function<Result<void>(const std::string& key, const std::optional<std::string>& value)> set;
};

enum class SecretPlace { keyring, file, memory };
std::string_view secret_place_name(SecretPlace place);

// What a set did: whether the value outlasts this run, and where it went.
struct SecretStored {
  bool persistent = false;
  SecretPlace place = SecretPlace::memory;
};

// Keys: 1 to 64 characters of A-Z, a-z, 0-9, '_', '.', '-'.
Result<void> check_secret_key(const std::string& key);

class SecretStore {
 public:
  explicit SecretStore(SecretKeyring keyring) : keyring_(std::move(keyring)) {}

  // Decides where secrets go (once; later calls return the same answer).
  SecretPlace place();
  // The secrets file, when the place is the file (else empty).
  std::filesystem::path file();

  Result<std::optional<std::string>> get(const std::string& key);
  // nullopt removes the entry.
  Result<SecretStored> set(const std::string& key, const std::optional<std::string>& value);

 private:
  SecretPlace decide();

  SecretKeyring keyring_;
  std::once_flag decided_;
  SecretPlace place_ = SecretPlace::memory;
  std::filesystem::path file_;
  std::mutex mu_;
  std::map<std::string, std::string> memory_;  // values of this session that no place kept
};

}  // namespace velkor::platform
