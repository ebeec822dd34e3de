// The JSON the web-search command sends and reads, and the texts of its
// failures.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quillory {

// The request body: compact, max_results first, then query.
std::string search_request_body(std::uint32_t max_results, std::string_view query);

// The standard reason phrase of an HTTP status code, "<unknown status code>"
// for a code that has none.
std::string_view status_reason(long status);

// "Search request failed: " + the code + " " + its reason phrase.
std::string search_failed_text(long status);

// The results of a search answer as JSON text: {"results":[{title, url,
// snippet}...]}, a member that is missing or not a string read as "".
// Fails with "error decoding response body: ..." for a body that is not
// JSON (or not UTF-8), and "Invalid response format" without an array
// "results".
Result<std::string> search_response_json(const std::string& body);

}  // namespace quillory
