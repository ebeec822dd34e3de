/*
 * Keeps a 32-byte key in sodium_malloc memory and seals and opens short values with
 * XChaCha20-Poly1305. make() allocates the guarded buffer, lets random() or from_bytes() fill it,
 * then makes it read-only before a SecretKey takes the pointer. The move operations and the
 * destructor pass that one pointer along and free it once. seal() puts a fresh random nonce in
 * front of the ciphertext and tag, and open() splits the same layout apart again, so both depend
 * on kNonce and kTag.
 */
#include "secrets/secret_box.h"

#include <sodium.h>

#include <cstring>
#include <new>

namespace quillory {
namespace {

constexpr std::size_t kNonce = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTag = crypto_aead_xchacha20poly1305_ietf_ABYTES;
// Ties the header's kSize to the cipher's key length, so keygen and the memcpy in from_bytes fill
// exactly the buffer make() allocates.
static_assert(SecretKey::kSize == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

template <class Fill>
SecretKey SecretKey::make(Fill fill) {
  auto* p = static_cast<unsigned char*>(sodium_malloc(kSize));
  if (p == nullptr) throw std::bad_alloc();
  fill(p);
  // The key is made read-only only after fill has written it, so later writes to the key memory
  // fault.
  sodium_mprotect_readonly(p);
  return SecretKey(p);
}

SecretKey SecretKey::random() {
  return make([](unsigned char* p) { crypto_aead_xchacha20poly1305_ietf_keygen(p); });
}

std::optional<SecretKey> SecretKey::from_bytes(std::string_view b) {
  if (b.size() != kSize) return std::nullopt;
  return make([&](unsigned char* p) { std::memcpy(p, b.data(), kSize); });
}

SecretKey& SecretKey::operator=(SecretKey&& other) noexcept {
  if (this != &other) {
    if (p_ != nullptr) sodium_free(p_);
    p_ = other.p_;
    other.p_ = nullptr;
  }
  return *this;
}

SecretKey::~SecretKey() {
  if (p_ != nullptr) sodium_free(p_);  // wipes before freeing
}

std::string seal(const SecretKey& key, std::string_view ad, std::string_view plain) {
  // The output is sized for nonce, plaintext and tag up front; a 10-byte value gives 24 + 10 + 16
  // = 50 bytes.
  std::string out(kNonce + plain.size() + kTag, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  randombytes_buf(o, kNonce);
  unsigned long long clen = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(o + kNonce, &clen, bytes(plain), plain.size(),
                                             bytes(ad), ad.size(), nullptr, o, key.data());
  out.resize(kNonce + clen);
  return out;
}

std::optional<std::string> open(const SecretKey& key, std::string_view ad, std::string_view sealed) {
  // Anything shorter than the nonce plus the tag (40 bytes) cannot hold even an empty value, so it
  // is refused before decryption.
  if (sealed.size() < kNonce + kTag) return std::nullopt;
  std::string plain(sealed.size() - kNonce - kTag, '\0');
  unsigned long long plen = 0;
  const unsigned char* s = bytes(sealed);
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.data()),
                                                 &plen, nullptr, s + kNonce, sealed.size() - kNonce,
                                                 bytes(ad), ad.size(), s, key.data()) != 0) {
    return std::nullopt;
  }
  plain.resize(plen);
  return plain;
}

}  // namespace quillory
