// The strict Base64 decoder: the accepted forms, each kind of fault, and
// that every byte string has exactly its two accepted texts.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "commands/files_base64.h"

namespace quillory {
namespace {

std::string encode(const std::string& bytes, bool pad) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += abc[(v >> s) & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    for (std::size_t k = 0; k <= rest; ++k) out += abc[(v >> (18 - 6 * k)) & 63];
    if (pad) out.append(3 - rest, '=');
  }
  return out;
}

TEST(Base64, DecodesStandardTextWithOrWithoutPadding) {
  struct Case {
    std::string text, bytes;
  } cases[] = {
      {"", ""},           {"YQ", "a"},           {"YQ==", "a"},     {"YWI", "ab"},
      {"YWI=", "ab"},     {"YWJj", "abc"},       {"YWJjZA", "abcd"}, {"YWJjZA==", "abcd"},
      {"AAAA", std::string(3, '\0')}, {"+/+/", "\xfb\xff\xbf"},
  };
  for (const auto& c : cases) {
    auto r = decode_base64(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(r.value(), c.bytes) << c.text;
  }
}

TEST(Base64, RefusesEverythingElse) {
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"YQ=", "Invalid padding"},
      {"YQ===", "Invalid byte 61, offset 2."},
      {"YWI==", "Invalid padding"},
      {"YWJj=", "Invalid padding"},
      {"YWJj==", "Invalid padding"},
      {"=", "Invalid padding"},
      {"==", "Invalid padding"},
      {"====", "Invalid byte 61, offset 0."},
      {"Y", "Encoded text cannot have a 6-bit remainder."},
      {"Y=", "Encoded text cannot have a 6-bit remainder."},
      {"YWJjZ", "Encoded text cannot have a 6-bit remainder."},
      {"YR", "Invalid last symbol 82, offset 1."},
      {"YR==", "Invalid last symbol 82, offset 1."},
      {"YWJ", "Invalid last symbol 74, offset 2."},
      {"YQ==YQ==", "Invalid byte 61, offset 2."},
      {"YW=J", "Invalid byte 61, offset 2."},
      {"YQ\n", "Invalid byte 10, offset 2."},
      {"YWJj\r\nYWJj", "Invalid byte 13, offset 4."},
      {" YWJj", "Invalid byte 32, offset 0."},
      {"YWJj\t", "Invalid byte 9, offset 4."},
      {"-_-_", "Invalid byte 45, offset 0."},
      {"YW\xc3\xa9", "Invalid byte 195, offset 2."},
      {std::string("YW\0j", 4), "Invalid byte 0, offset 2."},
  };
  for (const auto& c : cases) {
    auto r = decode_base64(c.text);
    ASSERT_FALSE(r.ok()) << c.text << " decoded";
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(Base64, EveryByteStringHasItsTwoTextsAndNoOther) {
  std::mt19937 rng(42);
  for (int n = 0; n < 400; ++n) {
    std::string bytes(static_cast<std::size_t>(rng() % 70), '\0');
    for (auto& b : bytes) b = static_cast<char>(rng());
    for (bool pad : {false, true}) {
      std::string text = encode(bytes, pad);
      auto r = decode_base64(text);
      ASSERT_TRUE(r.ok()) << text << ": " << r.error();
      EXPECT_EQ(r.value(), bytes);
      if (text.empty()) continue;
      // One symbol changed to a byte outside the alphabet is refused.
      std::string bad = text;
      bad[rng() % bad.size()] = "\n -_.*"[rng() % 6];
      EXPECT_FALSE(decode_base64(bad).ok()) << bad;
    }
  }
  // Large input decodes in one piece.
  std::string big(3 << 20, 'x');
  auto r = decode_base64(encode(big, true));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), big);
}

}  // namespace
}  // namespace quillory
