// The secret store of the front end's secrets (login token, model and speech keys): the desktop
// keyring through libsecret when a Secret Service answers with an unlocked default collection,
// else memory for the running session only. Any thread; calls may block on the keyring.
#pragma once
#include <optional>
#include <string>

#include "core/result.h"

namespace velkor::platform::gtk {

// Keys: 1 to 64 characters of A-Z, a-z, 0-9, '_', '.', '-'.
Result<std::optional<std::string>> secret_get(const std::string& key);
// nullopt removes the entry.
Result<void> secret_set(const std::string& key, const std::optional<std::string>& value);

}  // namespace velkor::platform::gtk
