/*
 * Builds a random version-4 UUID from 16 bytes of getrandom. Interrupted and short reads are
 * retried until all 16 bytes are in.
 */
#include "base/uuid.h"

#include <cerrno>
#include <cstdint>
#include <sys/random.h>

#include "base/console.h"

namespace quillory {

std::string new_uuid_v4() {
  std::uint8_t b[16];
  std::size_t got = 0;
  while (got < sizeof b) {
    ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) console::fatal("Failed to read the system's random source");
    got += static_cast<std::size_t>(n);
  }
  // The top nibble of byte 6 becomes 4 (the version), and the top two bits of byte 8 become 10
  // (the variant).
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(hex[b[i] >> 4]);
    out.push_back(hex[b[i] & 15]);
  }
  return out;
}

}  // namespace quillory
