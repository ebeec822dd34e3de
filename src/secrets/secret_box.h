// Authenticated encryption of short values under a 32-byte master key
// (XChaCha20-Poly1305, a random nonce per value). The associated data is
// bound to the sealed text: opening with other associated data fails.
// Safe to call from any thread; sodium_init() must have succeeded first.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillory {

// A master key in guarded, non-swappable memory (sodium_malloc), read-only
// once filled and wiped when freed. Move-only.
class SecretKey {
 public:
  static constexpr std::size_t kSize = 32;

  static SecretKey random();
  // The bytes must be exactly kSize long; otherwise nullopt.
  static std::optional<SecretKey> from_bytes(std::string_view bytes);

  SecretKey(SecretKey&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  SecretKey& operator=(SecretKey&& other) noexcept;
  SecretKey(const SecretKey&) = delete;
  SecretKey& operator=(const SecretKey&) = delete;
  ~SecretKey();

  const unsigned char* data() const { return p_; }

 private:
  template <class Fill>
  static SecretKey make(Fill fill);
  explicit SecretKey(unsigned char* p) : p_(p) {}
  unsigned char* p_;
};

// nonce || ciphertext-with-tag, as raw bytes.
std::string seal(const SecretKey& key, std::string_view ad, std::string_view plain);
// nullopt when the bytes are too short, were altered, or were sealed under
// another key or other associated data.
std::optional<std::string> open(const SecretKey& key, std::string_view ad, std::string_view sealed);

}  // namespace quillory
