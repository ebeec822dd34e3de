/*
 * Writes a JSON string literal by alternating two steps: copy the longest run of bytes that need
 * no escaping, then write one escape sequence for the byte that stopped the run. escape_of decides
 * each byte's escape. clean_run finds each run's length, scanning 16 bytes at a time when SSE2 is
 * built in and one byte at a time for the rest.
 */
#include "main/json_out.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillory {
namespace {

// 0: copy as is; otherwise the character after the backslash ('u': \u00XX).
constexpr char escape_of(unsigned char c) {
  switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case '\b': return 'b';
    case '\f': return 'f';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    default: return c < 0x20 ? 'u' : 0;
  }
}

void append_escape(std::string& out, unsigned char c) {
  static constexpr char hex[] = "0123456789abcdef";
  char e = escape_of(c);
  if (e == 'u') {
    char buf[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
    out.append(buf, 6);
  } else {
    char buf[2] = {'\\', e};
    out.append(buf, 2);
  }
}

// Length of the prefix of [p, end) that needs no escaping.
std::size_t clean_run(const char* p, const char* end) {
  const char* start = p;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i slash = _mm_set1_epi8('\\');
  const __m128i ctl = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // max(v, 0x1F) equals 0x1F only for unsigned bytes up to 0x1F, which marks control characters;
    // bytes 0x80 and above compare greater, so UTF-8 passes through.
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash)),
                               _mm_cmpeq_epi8(_mm_max_epu8(v, ctl), ctl));
    int mask = _mm_movemask_epi8(hit);
    // The lowest set bit is the first hit in the block: a mask of 0b1000 adds 3 to the block's
    // offset.
    if (mask != 0) return static_cast<std::size_t>(p - start) + __builtin_ctz(mask);
    p += 16;
  }
#endif
  while (p < end && escape_of(static_cast<unsigned char>(*p)) == 0) ++p;
  return static_cast<std::size_t>(p - start);
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
  // Room for the text and both quotes; escapes can still make the string grow.
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    std::size_t n = clean_run(p, end);
    out.append(p, n);
    p += n;
    // clean_run stopped either at the end or at a byte that needs escaping, which is consumed
    // here.
    if (p < end) append_escape(out, static_cast<unsigned char>(*p++));
  }
  out.push_back('"');
}

}  // namespace quillory
