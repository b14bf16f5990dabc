/*
 * Connects the shared SecretStore to the libsecret keyring. store() builds one SecretStore from
 * three callbacks: a usability probe, a lookup, and a store-or-clear. The public functions forward
 * to that store and turn its answers into JSON objects. secret_store_probe_in_background calls
 * place() early on a detached thread, so the place is already chosen when the page first asks.
 */
#include "platform/gtk/secret_store.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <system_error>
#include <thread>

#include "platform/secret_store.h"

namespace velkor::platform::gtk {
namespace {

// Items are matched on one string attribute, "key". The entry with a null name ends the attribute
// list, and the trailing nulls fill the schema's remaining fields.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "team.velkor.client.Secret",
      SECRET_SCHEMA_NONE,
      {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// A session bus is there to ask (never let the bus library start one of its own).
bool session_bus_present() {
  // A non-empty bus address counts as present without being checked. Otherwise the socket at
  // $XDG_RUNTIME_DIR/bus must exist and really be a socket.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat st{};
  return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Whether the keyring can be used without asking the user anything: the service answers and
// its default collection exists and is unlocked.
bool keyring_usable() {
  if (!session_bus_present()) return false;
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (!service) {
    if (error) g_error_free(error);
    return false;
  }
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  // A missing default collection or a locked one counts as unusable, so the user is never prompted
  // to unlock anything.
  bool usable = collection && !secret_collection_get_locked(collection);
  if (collection) g_object_unref(collection);
  if (error) g_error_free(error);
  g_object_unref(service);
  return usable;
}

// Takes ownership of error and frees it; a null error yields "unknown".
std::string keyring_error(GError* error) {
  std::string text = "密钥环读写失败: " + std::string(error ? error->message : "unknown");
  if (error) g_error_free(error);
  return text;
}

Result<std::optional<std::string>> keyring_get(const std::string& key) {
  GError* error = nullptr;
  gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "key", key.c_str(), nullptr);
  // The error is checked first: a null value without an error only means there is no entry,
  // answered as nullopt.
  if (error) return fail(keyring_error(error));
  if (!value) return std::optional<std::string>();
  std::string out(value);
  secret_password_free(value);
  return std::optional<std::string>(std::move(out));
}

Result<void> keyring_set(const std::string& key, const std::optional<std::string>& value) {
  GError* error = nullptr;
  if (value) {
    // The key goes into the label so the entry can be told apart in a keyring viewer; lookups
    // match on the attribute only.
    std::string label = "岚舟QZ: " + key;
    secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value->c_str(), nullptr, &error,
                               "key", key.c_str(), nullptr);
  } else {
    secret_password_clear_sync(schema(), nullptr, &error, "key", key.c_str(), nullptr);
  }
  if (error) return fail(keyring_error(error));
  return {};
}

SecretStore& store() {
  // A function-local static is built once with thread-safe initialisation, so the background probe
  // and the UI thread share one store.
  static SecretStore s(SecretKeyring{keyring_usable, keyring_get, keyring_set});
  return s;
}

}  // namespace

void secret_store_probe_in_background() {
  try {
    // The result is dropped here; the store keeps the decision for later calls.
    std::thread([] { (void)store().place(); }).detach();
  } catch (const std::system_error&) {
    // the first secret call decides instead
  }
}

Result<std::optional<std::string>> secret_get(const std::string& key) { return store().get(key); }

Result<OrderedJson> secret_set(const std::string& key, const std::optional<std::string>& value) {
  auto stored = store().set(key, value);
  if (!stored) return fail(stored.error());
  OrderedJson out = OrderedJson::object();
  out["persistent"] = stored->persistent;
  out["store"] = std::string(secret_place_name(stored->place));
  return out;
}

OrderedJson secret_store_info() {
  OrderedJson out = OrderedJson::object();
  out["store"] = std::string(secret_place_name(store().place()));
  out["path"] = store().file().string();
  return out;
}

}  // namespace velkor::platform::gtk
