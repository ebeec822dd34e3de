// JSON string escaping: every byte class, at every offset of the vector
// loop, must come out as a standard JSON reader reads it back.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json_out.h"

namespace quillory {
namespace {

TEST(JsonOut, EscapesExactlyTheStandardSet) {
  struct {
    std::string in, out;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"\"\\/", R"("\"\\/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"é🙂\u2028", "\"é🙂\u2028\""},
  };
  for (auto& c : cases) EXPECT_EQ(json_string(c.in), c.out);
}

// Every escaping path the CPU offers writes the same bytes as the plain one,
// at every offset of the vector loops and every density of escapes.
TEST(JsonOut, EveryPathRoundTripsAtEveryOffsetAndDensity) {
  using detail::EscapePath;
  const std::string alphabet = "ab\"\\\n\x01 /";
  for (EscapePath path : {EscapePath::Scalar, EscapePath::Ssse3, EscapePath::Vbmi2}) {
    if (!detail::escape_available(path)) continue;
    SCOPED_TRACE(static_cast<int>(path));
    for (std::size_t len = 0; len < 150; ++len) {
      for (std::size_t seed = 0; seed < alphabet.size(); ++seed) {
        std::string s;
        for (std::size_t i = 0; i < len; ++i)
          s.push_back(seed == 0 ? '"' : alphabet[(i * 7 + seed * (i % 3)) % 8]);
        std::string j = "x";
        detail::append_json_string_with(path, j, s);
        std::string plain = "x";
        detail::append_json_string_with(EscapePath::Scalar, plain, s);
        ASSERT_EQ(j, plain);
        ASSERT_EQ(nlohmann::json::parse(j.substr(1)).get<std::string>(), s) << j;
      }
    }
  }
  std::string out = "prefix";
  append_json_string(out, "x\"y");
  EXPECT_EQ(out, "prefix\"x\\\"y\"");
}

}  // namespace
}  // namespace quillory
