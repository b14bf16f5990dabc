// The desktop backend's secret store: platform/secret_store.h over the libsecret keyring.
#pragma once
#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"

namespace velkor::platform::gtk {

Result<std::optional<std::string>> secret_get(const std::string& key);
// nullopt removes the entry. Answers {persistent, store}: whether the value outlasts this run and
// where it went ("keyring", "file" or "memory").
Result<OrderedJson> secret_set(const std::string& key, const std::optional<std::string>& value);
// {store, path}: where secrets are kept; path is the secrets file when the store is "file".
OrderedJson secret_store_info();

// Decides where secrets go, once, on a thread of its own: the page reads its secrets before it
// mounts, and the answer is then ready by the time it asks.
void secret_store_probe_in_background();

}  // namespace velkor::platform::gtk
