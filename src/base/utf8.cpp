/*
 * Turns arbitrary bytes into valid UTF-8. A fast whole-string check returns valid input unchanged.
 * Otherwise a byte-by-byte scan copies each well-formed sequence and writes one U+FFFD for each
 * maximal invalid prefix. append_utf8 encodes one code point in one to four bytes.
 */
#include "base/utf8.h"

#include <simdjson.h>

namespace quillory {
namespace {

// Length of the well-formed UTF-8 sequence at p, or 0 with *bad_len set to
// the length of the maximal invalid prefix.
std::size_t utf8_seq(const unsigned char* p, std::size_t left, std::size_t* bad_len) {
  unsigned char b = p[0];
  std::size_t need;
  // lo and hi bound only the first continuation byte; they narrow for E0, ED, F0 and F4 to refuse
  // overlong forms, surrogates and code points above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    *bad_len = 1;
    return 0;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    // Running out of input also counts as invalid: for E2 82 at the end, i reaches 2 == left, so
    // bad_len is 2 and both bytes become one U+FFFD.
    if (i >= left || p[i] < (i == 1 ? lo : 0x80) || p[i] > (i == 1 ? hi : 0xBF)) {
      *bad_len = i;
      return 0;
    }
  }
  return need + 1;
}

}  // namespace

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string valid_utf8(std::string_view bytes) {
  if (simdjson::validate_utf8(bytes.data(), bytes.size())) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 16);
  auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0, n = bytes.size();
  while (i < n) {
    std::size_t bad = 0;
    std::size_t len = utf8_seq(p + i, n - i, &bad);
    if (len) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      append_utf8(out, U'\uFFFD');
      i += bad;
    }
  }
  return out;
}

}  // namespace quillory
