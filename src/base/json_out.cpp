#include "base/json_out.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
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

// Writes the escaped form of [p, end) at dst (room for 6 bytes per input
// byte); returns the new end.
char* escape_scalar(const char* p, const char* end, char* dst) {
  static constexpr char hex[] = "0123456789abcdef";
  for (; p < end; ++p) {
    auto c = static_cast<unsigned char>(*p);
    char e = escape_of(c);
    if (e == 0) {
      *dst++ = static_cast<char>(c);
    } else if (e == 'u') {
      const char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
      std::memcpy(dst, u, 6);
      dst += 6;
    } else {
      *dst++ = '\\';
      *dst++ = e;
    }
  }
  return dst;
}

#if defined(__x86_64__)
// For each 8-bit mask of bytes to escape in an 8-byte group: the shuffle that
// spreads the group so each marked byte gets a free slot before it, and the
// slots to fill with a backslash. Quotes and backslashes keep their own
// character after the backslash.
struct Spread {
  alignas(16) std::array<std::array<std::uint8_t, 16>, 256> shuffle{};
  alignas(16) std::array<std::array<std::uint8_t, 16>, 256> slash{};
  constexpr Spread() {
    for (int m = 0; m < 256; ++m) {
      int o = 0;
      for (int i = 0; i < 8; ++i) {
        if (m & (1 << i)) {
          shuffle[m][o] = static_cast<std::uint8_t>(i);
          slash[m][o++] = 0xFF;
        }
        shuffle[m][o++] = static_cast<std::uint8_t>(i);
      }
      for (; o < 16; ++o) shuffle[m][o] = 0x80;  // zero: overwritten by the next store
    }
  }
};
constexpr Spread kSpread;

__attribute__((target("ssse3,sse4.1,popcnt"))) char* escape_ssse3(const char* p, const char* end,
                                                                   char* dst) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i bslash = _mm_set1_epi8('\\');
  const __m128i ctl = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i special = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, bslash));
    __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, ctl), ctl);
    auto sp = static_cast<unsigned>(_mm_movemask_epi8(special));
    if (_mm_movemask_epi8(control) != 0) {  // rare in JSON text: take the slow road
      dst = escape_scalar(p, p + 16, dst);
    } else if (sp == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v);
      dst += 16;
    } else {
      for (int half = 0; half < 2; ++half) {
        unsigned m = (sp >> (8 * half)) & 0xFF;
        __m128i group = half ? _mm_srli_si128(v, 8) : v;
        __m128i shuf = _mm_load_si128(reinterpret_cast<const __m128i*>(kSpread.shuffle[m].data()));
        __m128i sl = _mm_load_si128(reinterpret_cast<const __m128i*>(kSpread.slash[m].data()));
        __m128i spread = _mm_blendv_epi8(_mm_shuffle_epi8(group, shuf), bslash, sl);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), spread);
        dst += 8 + __builtin_popcount(m);
      }
    }
    p += 16;
  }
  return escape_scalar(p, end, dst);
}

// Output bytes beyond the input's: one per quote or backslash, at most five
// per control character.
__attribute__((target("ssse3,sse4.1,popcnt"))) std::size_t extra_ssse3(const char* p,
                                                                        const char* end) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i bslash = _mm_set1_epi8('\\');
  const __m128i ctl = _mm_set1_epi8(0x1F);
  std::size_t extra = 0;
  for (; end - p >= 16; p += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i special = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, bslash));
    __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, ctl), ctl);
    extra += static_cast<std::size_t>(__builtin_popcount(_mm_movemask_epi8(special))) +
             5 * static_cast<std::size_t>(__builtin_popcount(_mm_movemask_epi8(control)));
  }
  for (; p < end; ++p) {
    char e = escape_of(static_cast<unsigned char>(*p));
    extra += e == 0 ? 0 : e == 'u' ? 5 : 1;
  }
  return extra;
}


// Wider still where the CPU can compress bytes: each 32-byte block is laid
// out as (backslash, byte) pairs, and the compress keeps every byte and only
// the backslashes in front of a quote or backslash.
constexpr std::array<std::uint8_t, 64> make_pair_index() {
  std::array<std::uint8_t, 64> idx{};
  for (int j = 0; j < 64; ++j) idx[j] = (j & 1) ? static_cast<std::uint8_t>(j / 2) : 64;
  return idx;
}
alignas(64) constexpr std::array<std::uint8_t, 64> kPairIndex = make_pair_index();

#define QUILLORY_VBMI2 "avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi2,popcnt"

__attribute__((target(QUILLORY_VBMI2))) char* escape_vbmi2(const char* p, const char* end,
                                                           char* dst) {
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i bslash = _mm256_set1_epi8('\\');
  const __m256i ctl = _mm256_set1_epi8(0x1F);
  const __m512i slashes = _mm512_set1_epi8('\\');
  const __m512i pairs = _mm512_load_si512(kPairIndex.data());
  while (end - p >= 32) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    __mmask32 special = _mm256_cmpeq_epi8_mask(v, quote) | _mm256_cmpeq_epi8_mask(v, bslash);
    if (_mm256_cmple_epu8_mask(v, ctl) != 0) {  // rare in JSON text: take the slow road
      dst = escape_scalar(p, p + 32, dst);
    } else if (special == 0) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), v);
      dst += 32;
    } else {
      __m512i laid = _mm512_permutex2var_epi8(_mm512_castsi256_si512(v), pairs, slashes);
      std::uint64_t keep = 0xAAAAAAAAAAAAAAAAull | _pdep_u64(special, 0x5555555555555555ull);
      _mm512_storeu_si512(dst, _mm512_maskz_compress_epi8(keep, laid));
      dst += 32 + __builtin_popcount(special);
    }
    p += 32;
  }
  return escape_ssse3(p, end, dst);
}

__attribute__((target(QUILLORY_VBMI2))) std::size_t extra_vbmi2(const char* p, const char* end) {
  const __m512i quote = _mm512_set1_epi8('"');
  const __m512i bslash = _mm512_set1_epi8('\\');
  const __m512i ctl = _mm512_set1_epi8(0x1F);
  std::size_t extra = 0;
  for (; end - p >= 64; p += 64) {
    __m512i v = _mm512_loadu_si512(p);
    std::uint64_t special = _mm512_cmpeq_epi8_mask(v, quote) | _mm512_cmpeq_epi8_mask(v, bslash);
    std::uint64_t control = _mm512_cmple_epu8_mask(v, ctl);
    extra += static_cast<std::size_t>(__builtin_popcountll(special)) +
             5 * static_cast<std::size_t>(__builtin_popcountll(control));
  }
  return extra + extra_ssse3(p, end);
}

bool has_vbmi2() {
  static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vl") &&
                          __builtin_cpu_supports("avx512vbmi") &&
                          __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2") &&
                          __builtin_cpu_supports("popcnt");
  return yes;
}

bool has_ssse3() {
  static const bool yes = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1") &&
                          __builtin_cpu_supports("popcnt");
  return yes;
}
#endif

}  // namespace

namespace detail {

bool escape_available(EscapePath path) {
#if defined(__x86_64__)
  if (path == EscapePath::Vbmi2) return has_vbmi2() && has_ssse3();
  if (path == EscapePath::Ssse3) return has_ssse3();
#else
  if (path != EscapePath::Scalar) return false;
#endif
  return true;
}

EscapePath best_escape_path() {
  if (escape_available(EscapePath::Vbmi2)) return EscapePath::Vbmi2;
  if (escape_available(EscapePath::Ssse3)) return EscapePath::Ssse3;
  return EscapePath::Scalar;
}

void append_json_string_with(EscapePath path, std::string& out, std::string_view s) {
  // Make room for the escaped form (64 bytes more: whole-vector stores may
  // run past the last output byte), write it, then cut back.
  std::size_t start = out.size();
  std::size_t extra = 5 * s.size();
  const char* p = s.data();
#if defined(__x86_64__)
  if (path == EscapePath::Vbmi2)
    extra = extra_vbmi2(p, p + s.size());
  else if (path == EscapePath::Ssse3)
    extra = extra_ssse3(p, p + s.size());
#endif
  out.resize(start + s.size() + extra + 2 + 64);
  char* dst = out.data() + start;
  *dst++ = '"';
  switch (path) {
#if defined(__x86_64__)
    case EscapePath::Vbmi2: dst = escape_vbmi2(p, p + s.size(), dst); break;
    case EscapePath::Ssse3: dst = escape_ssse3(p, p + s.size(), dst); break;
#endif
    default: dst = escape_scalar(p, p + s.size(), dst); break;
  }
  *dst++ = '"';
  out.resize(static_cast<std::size_t>(dst - out.data()));
}

}  // namespace detail

void append_json_string(std::string& out, std::string_view s) {
  static const detail::EscapePath path = detail::best_escape_path();
  detail::append_json_string_with(path, out, s);
}

}  // namespace quillory
