/*
 * Chooses once, at the first place() call, where secrets live, and serves get and set from that
 * place under mu_, with memory_ as a session-only layer. Each call checks the key and calls
 * place() before locking, so the one-time decision runs outside mu_. get consults memory_ before
 * the chosen place.
 */
#include "platform/secret_store.h"

#include <cctype>
#include <cstdio>

#include "platform/secret_file.h"

namespace velkor::platform {

std::string_view secret_place_name(SecretPlace place) {
  switch (place) {
    case SecretPlace::keyring:
      return "keyring";
    case SecretPlace::file:
      return "file";
    case SecretPlace::memory:
      // Memory, and any value outside the enum, fall through to the one return below.
      break;
  }
  return "memory";
}

Result<void> check_secret_key(const std::string& key) {
  if (key.empty() || key.size() > 64) return fail("非法的密钥名: " + key);
  for (unsigned char c : key)
    if (!std::isalnum(c) && c != '_' && c != '.' && c != '-') return fail("非法的密钥名: " + key);
  return {};
}

SecretPlace SecretStore::decide() {
  // usable may be empty, so it is tested before it is called.
  if (keyring_.usable && keyring_.usable()) return SecretPlace::keyring;
  if (auto path = secret_file_path()) {
    file_ = *path;
    std::fprintf(stderr, "[velkor] no keyring answers: secrets are kept in %s\n", file_.c_str());
    return SecretPlace::file;
  }
  std::fprintf(stderr, "[velkor] no keyring and no data folder: secrets are kept for this session only\n");
  return SecretPlace::memory;
}

SecretPlace SecretStore::place() {
  std::call_once(decided_, [this] { place_ = decide(); });
  return place_;
}

std::filesystem::path SecretStore::file() {
  return place() == SecretPlace::file ? file_ : std::filesystem::path();
}

Result<std::optional<std::string>> SecretStore::get(const std::string& key) {
  if (auto r = check_secret_key(key); !r) return fail(r.error());
  const SecretPlace where = place();
  std::lock_guard lock(mu_);
  if (auto it = memory_.find(key); it != memory_.end()) return std::optional<std::string>(it->second);
  if (where == SecretPlace::file) return secret_file_get(file_, key);
  if (where == SecretPlace::keyring) {
    auto value = keyring_.get(key);
    // A keyring error, or a value found there, is returned as is; only an empty answer looks
    // further.
    if (!value || *value) return value;
    // A value kept in the file while no keyring answered is still found once one does.
    if (auto path = secret_file_path(); path && std::filesystem::exists(*path)) {
      // A file that cannot be read is passed over, and the keyring's empty answer stands.
      if (auto old = secret_file_get(*path, key); old && *old) return old;
    }
    return value;
  }
  return std::optional<std::string>();
}

Result<SecretStored> SecretStore::set(const std::string& key, const std::optional<std::string>& value) {
  if (auto r = check_secret_key(key); !r) return fail(r.error());
  const SecretPlace where = place();
  std::lock_guard lock(mu_);
  if (where == SecretPlace::keyring) {
    if (auto r = keyring_.set(key, value); !r) return fail(r.error());
    memory_.erase(key);
    // The keyring holds it now: an older copy in the file goes.
    if (auto path = secret_file_path(); path && std::filesystem::exists(*path)) (void)secret_file_set(*path, key, std::nullopt);
    return SecretStored{true, SecretPlace::keyring};
  }
  if (where == SecretPlace::file) {
    auto written = secret_file_set(file_, key, value);
    if (written) {
      memory_.erase(key);
      return SecretStored{true, SecretPlace::file};
    }
    // A failed removal is an error, and memory_ keeps whatever it held; a failed store falls
    // through to memory.
    if (!value) return fail(written.error());
    std::fprintf(stderr, "[velkor] secret %s kept for this session only: %s\n", key.c_str(), written.error().c_str());
  }
  if (value) memory_[key] = *value;
  else memory_.erase(key);
  return SecretStored{false, SecretPlace::memory};
}

}  // namespace velkor::platform
