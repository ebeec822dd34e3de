// Compact JSON writing with standard escaping. Callers write records key by
// key, so the key order on the wire is exactly the order of the code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillory {

// Appends s as a JSON string literal: quotes, backslashes and control
// characters escaped (\b \f \n \r \t, else \u00XX), everything else as is.
// s must be valid UTF-8.
void append_json_string(std::string& out, std::string_view s);

inline void append_json_int(std::string& out, std::int64_t v) { out += std::to_string(v); }

namespace detail {
// The escaping paths, widest the CPU supports first; exposed for tests.
enum class EscapePath { Scalar, Ssse3, Vbmi2 };
bool escape_available(EscapePath path);
EscapePath best_escape_path();
void append_json_string_with(EscapePath path, std::string& out, std::string_view s);
}  // namespace detail

// A JSON string literal of s.
inline std::string json_string(std::string_view s) {
  std::string out;
  append_json_string(out, s);
  return out;
}

}  // namespace quillory
