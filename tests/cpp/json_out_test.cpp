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

// Every escaping path writes the same bytes as the plain one, at every
// offset of the vector loops and every density of escapes. A path the CPU
// lacks is reported as skipped, so a run shows which paths it tested.
class JsonOutPath : public ::testing::TestWithParam<detail::EscapePath> {};

}  // namespace

namespace detail {
const char* name_of(EscapePath path) {
  switch (path) {
    case EscapePath::Scalar: return "Scalar";
    case EscapePath::Ssse3: return "Ssse3";
    case EscapePath::Vbmi2: return "Vbmi2";
  }
  return "Unknown";
}
// Names the path in test listings instead of its bytes.
void PrintTo(EscapePath path, std::ostream* os) { *os << name_of(path); }
}  // namespace detail

namespace {

TEST_P(JsonOutPath, RoundTripsAtEveryOffsetAndDensity) {
  using detail::EscapePath;
  const EscapePath path = GetParam();
  if (!detail::escape_available(path)) GTEST_SKIP() << "this CPU lacks the instructions of this path";
  const std::string alphabet = "ab\"\\\n\x01 /";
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

INSTANTIATE_TEST_SUITE_P(EscapePaths, JsonOutPath,
                         ::testing::Values(detail::EscapePath::Scalar, detail::EscapePath::Ssse3,
                                           detail::EscapePath::Vbmi2),
                         [](const auto& info) { return std::string(detail::name_of(info.param)); });

TEST(JsonOut, AppendsAfterWhatIsThere) {
  std::string out = "prefix";
  append_json_string(out, "x\"y");
  EXPECT_EQ(out, "prefix\"x\\\"y\"");
}

}  // namespace
}  // namespace quillory
