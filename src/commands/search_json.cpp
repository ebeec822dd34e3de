/*
 * Writes the web-search request body, reads the service's answer into the bridge's JSON, and turns
 * a failed status into a message. A status's reason text is found by binary search in a table
 * sorted by code, with a fixed text for codes not listed. The answer is parsed with a parser of
 * its own on each call. Each result keeps only title, url and snippet; any of them missing or not
 * a string comes out as "".
 */
#include "commands/search_json.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <utility>

#include "base/json_out.h"

namespace quillory {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// The registered phrases (RFC 9110 and the extensions in common use),
// sorted by code.
constexpr std::array<std::pair<long, std::string_view>, 62> kReasons{{
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
}};

// status_reason's lower_bound depends on this order. The check runs at compile time, so an entry
// out of place stops the build.
static_assert(std::is_sorted(kReasons.begin(), kReasons.end()));

// The returned view points into the parser's document, so it must be used before that parser goes
// away; search_response_json copies it into out first.
std::string_view string_or_empty(element obj, std::string_view key) {
  std::string_view s;
  if (obj[key].get(s) == simdjson::SUCCESS) return s;
  return {};
}

}  // namespace

// Example: 5 and "rust" give {"max_results":5,"query":"rust"}; the query is escaped by
// append_json_string.
std::string search_request_body(std::uint32_t max_results, std::string_view query) {
  std::string out;
  out.reserve(query.size() + 40);
  out += "{\"max_results\":";
  out += std::to_string(max_results);
  out += ",\"query\":";
  append_json_string(out, query);
  out += '}';
  return out;
}

std::string_view status_reason(long status) {
  // Example: 404 lands on its own row and gives "Not Found". 499 lands on the row for 500, whose
  // code differs, so the fixed unknown text is returned.
  auto it = std::lower_bound(kReasons.begin(), kReasons.end(), status,
                             [](const auto& row, long code) { return row.first < code; });
  if (it != kReasons.end() && it->first == status) return it->second;
  return "<unknown status code>";
}

std::string search_failed_text(long status) {
  // Example: 429 gives "Search request failed: 429 Too Many Requests".
  return "Search request failed: " + std::to_string(status) + " " + std::string(status_reason(status));
}

Result<std::string> search_response_json(const std::string& body) {
  simdjson::dom::parser parser;
  element root;
  // The reader's message is prefixed, so a parse failure reads as a failure to decode the body.
  if (auto e = parser.parse(body).get(root))
    return Error{std::string("error decoding response body: ") + simdjson::error_message(e)};
  simdjson::dom::array results;
  if (root.type() != element_type::OBJECT || root["results"].get(results) != simdjson::SUCCESS)
    return Error{"Invalid response format"};

  std::string out = "{\"results\":[";
  bool first = true;
  // Each array element gives exactly one record, and a non-object element gives three empty
  // strings. An empty array gives {"results":[]}.
  for (element r : results) {
    if (!first) out += ',';
    first = false;
    bool is_obj = r.type() == element_type::OBJECT;
    auto field = [&](std::string_view k) { return is_obj ? string_or_empty(r, k) : std::string_view{}; };
    out += "{\"title\":";
    append_json_string(out, field("title"));
    out += ",\"url\":";
    append_json_string(out, field("url"));
    out += ",\"snippet\":";
    append_json_string(out, field("snippet"));
    out += '}';
  }
  out += "]}";
  return out;
}

}  // namespace quillory
