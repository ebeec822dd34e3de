// Checks that a text is one JSON document (one value, then only white space).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillory {

// nullopt when text is valid JSON, else the reader's description of the fault.
std::optional<std::string> json_fault(std::string_view text);

}  // namespace quillory
