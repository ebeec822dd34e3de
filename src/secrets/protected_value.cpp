// Stored form of a protected value: "$qpv1$" followed by the Base64
// (standard alphabet, padded) of nonce || ciphertext, sealed with the
// setting's key name as associated data, so a value copied under another
// key does not open. No API key starts with "$"; anything without the
// marker is legacy plain text.
//
// Where the master key lives, decided at the first protect() or reveal() of
// an instance and kept for its life (the app makes one instance):
//   1. a key file app_dir/master.key that already exists is used, whatever
//      the keyring says, so values sealed under it stay readable;
//   2. else, when a Secret Service is reachable, its key for app_dir, made
//      and stored there when absent;
//   3. else (no session bus, no service, or a keyring call failed) a new key
//      file, created 0600.
// A value that the file key cannot open is tried once more with the
// keyring's key, if one is reachable then: values sealed while the keyring
// was the store stay readable after a fallback to the file.
#include "secrets/protected_value.h"

#include <sodium.h>

#include <mutex>
#include <optional>

#include "base/console.h"
#include "secrets/master_key_file.h"
#include "secrets/master_key_keyring.h"
#include "secrets/secret_box.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMarker = "$qpv1$";
constexpr int kB64 = sodium_base64_VARIANT_ORIGINAL;
const char* const kUndecryptable = "stored value cannot be decrypted with this user's key";
const char* const kDamaged = "stored value is damaged and cannot be decrypted";

std::string to_base64(std::string_view bin) {
  std::string out(sodium_base64_ENCODED_LEN(bin.size(), kB64), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bin.data()),
                    bin.size(), kB64);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::optional<std::string> from_base64(std::string_view text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, &end, kB64) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

class DefaultProtector final : public ValueProtector {
 public:
  explicit DefaultProtector(fs::path app_dir)
      : app_dir_(std::move(app_dir)), key_file_(app_dir_ / "master.key") {}

  Result<std::string> protect(std::string_view key, std::string_view value) override {
    if (value.empty()) return std::string();
    auto master = master_key();
    if (!master) return Error{master.error()};
    std::string stored(kMarker);
    stored += to_base64(seal(*master.value(), key, value));
    return stored;
  }

  Result<std::string> reveal(std::string_view key, std::string_view stored) override {
    if (stored.substr(0, kMarker.size()) != kMarker) return std::string(stored);
    auto sealed = from_base64(stored.substr(kMarker.size()));
    if (!sealed) return Error{kDamaged};
    auto master = master_key();
    if (!master) return Error{master.error()};
    if (auto plain = open(*master.value(), key, *sealed)) return std::move(*plain);
    if (const SecretKey* earlier = earlier_keyring_key()) {
      if (auto plain = open(*earlier, key, *sealed)) return std::move(*plain);
    }
    return Error{kUndecryptable};
  }

 private:
  // A failure is not kept: the next call tries again (the disk may have
  // been full, the keyring locked).
  Result<const SecretKey*> master_key() {
    std::lock_guard lock(mu_);
    if (!key_) {
      auto found = find_or_make_key();
      if (!found) return Error{"API key protection is unavailable: " + found.error()};
      key_.emplace(std::move(found.value()));
    }
    return &*key_;
  }

  Result<SecretKey> find_or_make_key() {
    auto file = load_key_file(key_file_);
    if (!file) return Error{file.error()};  // there but unusable: never replace it
    if (file.value()) return use_file(std::move(*file.value()));
    if (keyring_reachable()) {
      if (auto key = keyring_key()) {
        console::out("API keys are protected with the system keyring");
        return std::move(*key);
      }
    }
    auto made = create_key_file(key_file_);
    if (!made) return Error{made.error()};
    return use_file(std::move(made.value()));
  }

  SecretKey use_file(SecretKey key) {
    from_file_ = true;
    console::out("API keys are protected with the key file " + key_file_.string());
    return key;
  }

  // The keyring's key for app_dir, stored there first when it has none.
  // nullopt when any keyring call fails.
  std::optional<SecretKey> keyring_key() {
    auto found = load_keyring_key(app_dir_);
    if (!found) return std::nullopt;
    if (found.value()) return std::move(*found.value());
    SecretKey key = SecretKey::random();
    if (!store_keyring_key(app_dir_, key)) return std::nullopt;
    // Another process may have stored its own key at the same moment: use
    // whichever the keyring kept.
    auto kept = load_keyring_key(app_dir_);
    if (kept && kept.value()) return std::move(*kept.value());
    return key;
  }

  const SecretKey* earlier_keyring_key() {
    {
      std::lock_guard lock(mu_);
      if (!from_file_) return nullptr;
    }
    std::call_once(earlier_once_, [this] {
      if (!keyring_reachable()) return;
      auto found = load_keyring_key(app_dir_);
      if (found && found.value()) earlier_.emplace(std::move(*found.value()));
    });
    return earlier_ ? &*earlier_ : nullptr;
  }

  const fs::path app_dir_;
  const fs::path key_file_;

  std::mutex mu_;
  std::optional<SecretKey> key_;  // guarded by mu_; never changes once set
  bool from_file_ = false;        // guarded by mu_

  std::once_flag earlier_once_;
  std::optional<SecretKey> earlier_;  // set once under earlier_once_
};

}  // namespace

std::unique_ptr<ValueProtector> make_default_protector(std::filesystem::path app_dir) {
  if (sodium_init() < 0) console::fatal("Failed to initialise libsodium");
  return std::make_unique<DefaultProtector>(std::move(app_dir));
}

}  // namespace quillory
