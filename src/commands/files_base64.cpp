#include "commands/files_base64.h"

#include <array>
#include <cstdint>

namespace quillory {
namespace {

constexpr std::uint8_t kBad = 0xFF;

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kBad;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
  return t;
}

constexpr auto kTable = make_table();

Error invalid_byte(std::string_view text, std::size_t at) {
  return Error{"Invalid byte " + std::to_string(static_cast<unsigned char>(text[at])) + ", offset " +
               std::to_string(at) + "."};
}

// A shape error names the first symbol outside the alphabet when there is
// one: that is the likelier fault ("YQ==YQ", a line break).
Error shape_error(std::string_view text, std::size_t data_len, const char* why) {
  for (std::size_t k = 0; k < data_len; ++k)
    if (kTable[static_cast<unsigned char>(text[k])] == kBad) return invalid_byte(text, k);
  return Error{why};
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  // Split off the padding: at most two "=", only at the very end.
  std::size_t data_len = text.size();
  while (data_len > 0 && text[data_len - 1] == '=' && text.size() - data_len < 2) --data_len;
  const std::size_t pad = text.size() - data_len;
  const std::size_t tail = data_len % 4;  // symbols in the last, short group

  if (tail == 1) return shape_error(text, data_len, "Encoded text cannot have a 6-bit remainder.");
  // Padding must complete the last group exactly.
  if (pad > 0 && tail + pad != 4) return shape_error(text, data_len, "Invalid padding");

  std::string out;
  out.resize(data_len / 4 * 3 + (tail ? tail - 1 : 0));
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  const auto* src = reinterpret_cast<const unsigned char*>(text.data());

  std::size_t i = 0;
  for (; i + 4 <= data_len; i += 4) {
    std::uint8_t a = kTable[src[i]], b = kTable[src[i + 1]], c = kTable[src[i + 2]], d = kTable[src[i + 3]];
    if ((a | b | c | d) & 0xC0) {  // some symbol is outside the alphabet
      for (std::size_t k = i; k < i + 4; ++k)
        if (kTable[src[k]] == kBad) return invalid_byte(text, k);
    }
    std::uint32_t v = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | d;
    *dst++ = static_cast<unsigned char>(v >> 16);
    *dst++ = static_cast<unsigned char>(v >> 8);
    *dst++ = static_cast<unsigned char>(v);
  }
  if (tail) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < tail; ++k) {
      std::uint8_t s = kTable[src[i + k]];
      if (s == kBad) return invalid_byte(text, i + k);
      v |= std::uint32_t{s} << (18 - 6 * k);
    }
    // The bits of the last symbol that fall outside the bytes must be zero.
    std::uint32_t unused = tail == 2 ? (v & 0xFFFF) : (v & 0xFF);
    if (unused) {
      std::size_t last = i + tail - 1;
      return Error{"Invalid last symbol " + std::to_string(src[last]) + ", offset " + std::to_string(last) + "."};
    }
    *dst++ = static_cast<unsigned char>(v >> 16);
    if (tail == 3) *dst++ = static_cast<unsigned char>(v >> 8);
  }
  return out;
}

}  // namespace quillory
