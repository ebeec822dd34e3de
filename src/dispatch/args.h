// Reading a command's arguments from the page's JSON argument object.
//
// Every argument is required and read in table order; the first missing or
// mistyped one decides the rejection text. Nothing is converted: a number in
// a string, a fraction for an integer, null for a text are all refused.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "base/result.h"
#include "dispatch/command.h"

namespace quillory {

// Owns the parsed document that an Args' views point into.
class ArgReader {
 public:
  // Parses args_json and reads the arguments; on failure returns the
  // "invalid args ..." text.
  Result<Args> read(std::string_view cmd, const std::vector<ArgSpec>& specs,
                    std::string_view args_json);

 private:
  simdjson::dom::parser parser_;
};

}  // namespace quillory
