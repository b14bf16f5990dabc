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

// Asks the keyring whether it answers, once, on a thread of its own: the page reads its secrets
// before it mounts, and the answer is then ready by the time it asks.
void secret_store_probe_in_background();

}  // namespace velkor::platform::gtk
