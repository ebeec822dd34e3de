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

// A JSON string literal of s.
inline std::string json_string(std::string_view s) {
  std::string out;
  append_json_string(out, s);
  return out;
}

}  // namespace quillory
