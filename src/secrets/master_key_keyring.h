// The master key kept in the user's Secret Service keyring (libsecret),
// as one item of the schema "com.quillory.app.MasterKey" whose attribute
// "app_dir" names the app folder it serves. The key is stored as Base64.
// Safe to call from any thread; calls block until the service answers.
#pragma once

#include <filesystem>
#include <optional>

#include "base/result.h"
#include "secrets/secret_box.h"

namespace quillory {

// True when the session bus named by DBUS_SESSION_BUS_ADDRESS answers within
// a short time and a Secret Service is running or can be started on it. An
// unset address means no keyring: no bus is ever launched.
bool keyring_reachable();

// nullopt when the keyring holds no key for app_dir.
Result<std::optional<SecretKey>> load_keyring_key(const std::filesystem::path& app_dir);
Status store_keyring_key(const std::filesystem::path& app_dir, const SecretKey& key);
// Removes the item for app_dir; used by tests to leave the keyring as found.
Status clear_keyring_key(const std::filesystem::path& app_dir);

}  // namespace quillory
