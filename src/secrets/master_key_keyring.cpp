/*
 * Keeps the master key in a Secret Service item through libsecret, and first checks whether such a
 * service exists without launching one. keyring_reachable connects to the session bus with a
 * bounded wait on a private main context. It then asks the bus daemon whether
 * org.freedesktop.secrets has an owner or is activatable. Load, store and clear all address one
 * item selected by the app_dir attribute. The key travels as Base64 in sodium-guarded buffers or
 * libsecret's nonpageable memory.
 */
#include "secrets/master_key_keyring.h"

#include <gio/gio.h>
#include <libsecret/secret.h>
#include <sodium.h>

#include <cstdlib>
#include <string>

namespace quillory {
namespace {

// Limits both the connection attempt and each bus call.
constexpr int kBusTimeoutMs = 2000;
constexpr const char* kServiceName = "org.freedesktop.secrets";

const SecretSchema* schema() {
  // Built once on first use; the entry with a null name ends the attribute list, leaving app_dir
  // as the only attribute.
  static const SecretSchema s = {
      "com.quillory.app.MasterKey",
      SECRET_SCHEMA_NONE,
      {{"app_dir", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Takes ownership of err and frees it; a null err is reported as an unknown error.
Error keyring_error(std::string_view what, GError* err) {
  Error e{std::string(what) + ": " + (err != nullptr ? err->message : "unknown error")};
  if (err != nullptr) g_error_free(err);
  return e;
}

// Shared by connect_bounded and its completion callback; done is set whether the connection
// succeeded, failed or was cancelled.
struct Connecting {
  GDBusConnection* conn = nullptr;
  bool done = false;
};

// Connects to the bus on a private main context, giving up after the
// timeout, so a bus that accepts but never answers cannot stall the caller.
GDBusConnection* connect_bounded(const char* address) {
  // Making the new context the thread default sends the async completion to it, so only this loop
  // runs it, not the caller's context.
  GMainContext* ctx = g_main_context_new();
  g_main_context_push_thread_default(ctx);
  GCancellable* cancel = g_cancellable_new();
  Connecting st;
  g_dbus_connection_new_for_address(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancel,
      [](GObject*, GAsyncResult* res, gpointer data) {
        auto* s = static_cast<Connecting*>(data);
        // finish returns null on any failure, including cancellation, so a timeout leaves conn
        // null.
        s->conn = g_dbus_connection_new_for_address_finish(res, nullptr);
        s->done = true;
      },
      &st);
  // When the timer fires, it cancels the pending connect; the completion then still runs, fails
  // and sets done, which ends the loop.
  GSource* timer = g_timeout_source_new(kBusTimeoutMs);
  g_source_set_callback(
      timer,
      [](gpointer c) {
        g_cancellable_cancel(static_cast<GCancellable*>(c));
        return G_SOURCE_REMOVE;
      },
      cancel, nullptr);
  g_source_attach(timer, ctx);
  while (!st.done) g_main_context_iteration(ctx, TRUE);
  // The timer is removed so it cannot fire on a context that is about to be released.
  g_source_destroy(timer);
  g_source_unref(timer);
  g_object_unref(cancel);
  // Popped before the context is unreferenced, in reverse order of setup.
  g_main_context_pop_thread_default(ctx);
  g_main_context_unref(ctx);
  return st.conn;
}

// Asks the bus daemon a yes/no question about the service name without auto-starting anything; an
// error or timeout counts as false.
bool call_bool(GDBusConnection* conn, const char* method) {
  GVariant* r = g_dbus_connection_call_sync(
      conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
      g_variant_new("(s)", kServiceName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
      kBusTimeoutMs, nullptr, nullptr);
  if (r == nullptr) return false;
  gboolean b = FALSE;
  g_variant_get(r, "(b)", &b);
  g_variant_unref(r);
  return b;
}

// Lists the names the bus can activate and searches them for the service; the &s format borrows
// each string from r, which stays valid until the unref.
bool service_activatable(GDBusConnection* conn) {
  GVariant* r = g_dbus_connection_call_sync(
      conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
      kBusTimeoutMs, nullptr, nullptr);
  if (r == nullptr) return false;
  GVariantIter* it = nullptr;
  const char* name = nullptr;
  bool found = false;
  g_variant_get(r, "(as)", &it);
  while (!found && g_variant_iter_next(it, "&s", &name)) found = g_str_equal(name, kServiceName);
  g_variant_iter_free(it);
  g_variant_unref(r);
  return found;
}

}  // namespace

bool keyring_reachable() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // An unset or empty address returns false at once, so no connection is tried.
  if (address == nullptr || *address == '\0') return false;
  GDBusConnection* conn = connect_bounded(address);
  if (conn == nullptr) return false;
  // The activatable list is requested only when no process owns the name.
  bool ok = call_bool(conn, "NameHasOwner") || service_activatable(conn);
  g_dbus_connection_close_sync(conn, nullptr, nullptr);
  g_object_unref(conn);
  return ok;
}

Result<std::optional<SecretKey>> load_keyring_key(const std::filesystem::path& app_dir) {
  GError* err = nullptr;
  // Lookup by the app_dir attribute; the returned text lives in nonpageable memory and is released
  // with secret_password_free.
  gchar* b64 = secret_password_lookup_nonpageable_sync(schema(), nullptr, &err, "app_dir",
                                                       app_dir.c_str(), nullptr);
  // A set error means the service failed, while a null result with no error means there is no
  // item.
  if (err != nullptr) return keyring_error("Cannot read the master key from the system keyring", err);
  if (b64 == nullptr) return std::optional<SecretKey>();
  auto* raw = static_cast<unsigned char*>(sodium_malloc(SecretKey::kSize));
  std::size_t len = 0;
  // The decode fails for text that would exceed kSize bytes, or for any whitespace, since no
  // characters are set to be ignored; a shorter result is left for from_bytes to judge.
  bool decoded = raw != nullptr &&
                 sodium_base642bin(raw, SecretKey::kSize, b64, std::char_traits<char>::length(b64),
                                   nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) == 0;
  secret_password_free(b64);
  std::optional<SecretKey> key;
  if (decoded) key = SecretKey::from_bytes({reinterpret_cast<const char*>(raw), len});
  if (raw != nullptr) sodium_free(raw);
  if (!key) return Error{"The system keyring holds a damaged master key"};
  return std::optional<SecretKey>(std::move(*key));
}

Status store_keyring_key(const std::filesystem::path& app_dir, const SecretKey& key) {
  // The length includes the terminating NUL, so a 32-byte input would need 45 characters in all.
  constexpr std::size_t kLen = sodium_base64_ENCODED_LEN(SecretKey::kSize, sodium_base64_VARIANT_ORIGINAL);
  auto* b64 = static_cast<char*>(sodium_malloc(kLen));
  if (b64 == nullptr) return Error{"Out of memory storing the master key"};
  sodium_bin2base64(b64, kLen, key.data(), SecretKey::kSize, sodium_base64_VARIANT_ORIGINAL);
  GError* err = nullptr;
  std::string label = "Quillory master key for " + app_dir.string();
  // The item goes to the default collection with a label naming app_dir and the same attribute
  // used for lookup.
  gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                               b64, nullptr, &err, "app_dir", app_dir.c_str(), nullptr);
  // The Base64 copy is freed before the result is checked, so both paths release it.
  sodium_free(b64);
  if (!stored) return keyring_error("Cannot store the master key in the system keyring", err);
  return ok_status();
}

Status clear_keyring_key(const std::filesystem::path& app_dir) {
  GError* err = nullptr;
  // Only a set error counts as failure; the boolean result is not checked, so having no item to
  // remove still succeeds.
  secret_password_clear_sync(schema(), nullptr, &err, "app_dir", app_dir.c_str(), nullptr);
  if (err != nullptr) return keyring_error("Cannot remove the master key from the system keyring", err);
  return ok_status();
}

}  // namespace quillory
