// JSON string escaping: every byte class, at every offset of the vector
// loop, must come out as a standard JSON reader reads it back.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "main/json_out.h"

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

TEST(JsonOut, RoundTripsAtEveryOffsetAndDensity) {
  const std::string alphabet = "ab\"\\\n\x01 /";
  std::string out = "prefix";
  for (std::size_t len = 0; len < 80; ++len) {
    for (std::size_t seed = 0; seed < alphabet.size(); ++seed) {
      std::string s;
      for (std::size_t i = 0; i < len; ++i) s.push_back(alphabet[(i * 7 + seed * (i % 3)) % 8]);
      std::string j = json_string(s);
      ASSERT_EQ(nlohmann::json::parse(j).get<std::string>(), s) << j;
    }
  }
  append_json_string(out, "x\"y");
  EXPECT_EQ(out, "prefix\"x\\\"y\"");
}

}  // namespace
}  // namespace quillory
