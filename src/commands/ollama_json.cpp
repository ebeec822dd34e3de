/*
 * Builds the request body for generating text, and turns the server's model-list and generate
 * answers into the bridge's own compact JSON. Answers are parsed into a simdjson DOM. Small
 * readers give "" or 0 for a member that is missing or of the wrong type. The writers then append
 * keys in a fixed order to one growing string. The generate answer is read with a parser kept per
 * thread, whose buffers survive between calls; the model list gets a parser of its own on each
 * call.
 */
#include "commands/ollama_json.h"

#include <simdjson.h>

#include <charconv>
#include <cmath>
#include <cstdint>

#include "base/json_out.h"

namespace quillory {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// A missing key, a non-object or a non-string value all give an empty view. A found string is a
// view into the parser's document, so it is valid only while that parsed document lives.
std::string_view string_or_empty(element obj, std::string_view key) {
  std::string_view s;
  if (obj[key].get(s) == simdjson::SUCCESS) return s;
  return {};
}

// A JSON integer from 0 to 2^64-1; anything else (a fraction, a negative
// number, a date text) is 0.
std::uint64_t count_or_zero(element obj, std::string_view key) {
  element v;
  if (obj[key].get(v) != simdjson::SUCCESS) return 0;
  // simdjson stores a non-negative integer that fits in int64 as INT64 and only larger ones as
  // UINT64. Example: 5 gives 5, -3 gives 0, and 2^63 arrives here as UINT64.
  if (v.type() == element_type::UINT64) return v.get_uint64().value_unsafe();
  if (v.type() == element_type::INT64) {
    std::int64_t i = v.get_int64().value_unsafe();
    return i < 0 ? 0 : static_cast<std::uint64_t>(i);
  }
  return 0;
}

// Any JSON number, integers converted; else 0.
double number_or_zero(element obj, std::string_view key) {
  element v;
  if (obj[key].get(v) != simdjson::SUCCESS) return 0;
  switch (v.type()) {
    case element_type::DOUBLE: return v.get_double().value_unsafe();
    case element_type::INT64: return static_cast<double>(v.get_int64().value_unsafe());
    case element_type::UINT64: return static_cast<double>(v.get_uint64().value_unsafe());
    default: return 0;
  }
}

void append_u64(std::string& out, std::uint64_t v) {
  // A uint64 needs at most 20 digits, so this buffer always fits the number and to_chars cannot
  // fail.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

std::string reader_error(simdjson::error_code e) { return simdjson::error_message(e); }

// One reader per thread: its buffers, sized to the largest answer so far,
// are reused instead of being faulted in afresh for every large answer.
// Past kKeptCapacity they are given back after the call.
constexpr std::size_t kKeptCapacity = 2u << 20;

class ThreadParser {
 public:
  simdjson::dom::parser& get() { return parser_; }
  void trim() {
    // Assigning a fresh parser frees the large buffers; the next parse allocates again at the size
    // it needs.
    if (parser_.capacity() > kKeptCapacity) parser_ = simdjson::dom::parser();
  }

 private:
  simdjson::dom::parser parser_;
};

// Each thread gets its own parser, so parallel calls never share one parser's document.
thread_local ThreadParser t_parser;

}  // namespace

void append_json_double(std::string& out, double v) {
  // NaN and the infinities have no JSON form, so they are written as null.
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[40];
  double mag = std::fabs(v);
  // Plain digits in the usual range, exponent form only for the extremes.
  bool plain = mag == 0 || (mag >= 1e-5 && mag < 1e16);
  // Example: 1500 gives "1500" in fixed form and then ".0". 1e20 gives "1e+20" in scientific form;
  // it is split at 'e' so the ".0" goes before the exponent, giving "1.0e+20". 0.25 already has a
  // point and stays "0.25".
  auto r = plain ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed)
                 : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
  std::size_t e = text.find('e');
  std::string_view mantissa = text.substr(0, e);
  out.append(mantissa);
  if (mantissa.find('.') == std::string_view::npos) out += ".0";
  if (e != std::string_view::npos) out.append(text.substr(e));
}

std::string ollama_generate_body(std::string_view model, std::string_view prompt) {
  std::string out;
  out.reserve(model.size() + prompt.size() + 96);
  out += "{\"model\":";
  append_json_string(out, model);
  out += ",\"options\":{\"temperature\":0.7,\"top_k\":40,\"top_p\":0.9},\"prompt\":";
  append_json_string(out, prompt);
  out += ",\"stream\":false}";
  return out;
}

Result<std::string> ollama_models_json(const std::string& answer) {
  simdjson::dom::parser parser;  // small answers: a reader of its own
  element root;
  if (auto e = parser.parse(answer).get(root)) return Error{reader_error(e)};
  simdjson::dom::array models;
  // The root must be an object whose models member is an array; an empty array gives "[]".
  if (root.type() != element_type::OBJECT || root["models"].get(models) != simdjson::SUCCESS)
    return Error{"Invalid response format"};

  std::string out = "[";
  bool first = true;
  for (element m : models) {
    if (!first) out.push_back(',');
    first = false;
    // A non-object entry still gives a record, with name "" and both counts 0, so the output has
    // exactly one record per array element.
    bool is_obj = m.type() == element_type::OBJECT;
    out += "{\"name\":";
    append_json_string(out, is_obj ? string_or_empty(m, "name") : std::string_view{});
    out += ",\"modified_at\":";
    append_u64(out, is_obj ? count_or_zero(m, "modified_at") : 0);
    out += ",\"size\":";
    append_u64(out, is_obj ? count_or_zero(m, "size") : 0);
    out.push_back('}');
  }
  out.push_back(']');
  return out;
}

Result<std::string> ollama_text_result_json(const std::string& answer) {
  struct Trim {
    // The guard trims on every return, the error returns included. It runs only after out is
    // built, because response and model are views into this parser's document.
    ~Trim() { t_parser.trim(); }
  } trim_after;
  element root;
  if (auto e = t_parser.get().parse(answer).get(root)) return Error{reader_error(e)};
  bool is_obj = root.type() == element_type::OBJECT;
  if (is_obj) {
    std::string_view error;
    // An error string fails the whole answer, even when a response is present as well.
    if (root["error"].get(error) == simdjson::SUCCESS) return Error{std::string(error)};
  }
  // Members of a non-object read as missing: every field takes its default.
  auto text = [&](std::string_view k) { return is_obj ? string_or_empty(root, k) : std::string_view{}; };
  auto count = [&](std::string_view k) { return is_obj ? count_or_zero(root, k) : std::uint64_t{0}; };
  auto number = [&](std::string_view k) { return is_obj ? number_or_zero(root, k) : 0.0; };

  std::string_view response = text("response");
  std::string out;
  out.reserve(response.size() + 160);
  out += "{\"text\":";
  append_json_string(out, response);
  out += ",\"details\":{\"total_duration\":";
  // Durations accept any number and are written with a fraction part: 5043500000 becomes
  // 5043500000.0. The counts stay plain integers.
  append_json_double(out, number("total_duration"));
  out += ",\"load_duration\":";
  append_json_double(out, number("load_duration"));
  out += ",\"prompt_eval_count\":";
  append_u64(out, count("prompt_eval_count"));
  out += ",\"eval_count\":";
  append_u64(out, count("eval_count"));
  out += ",\"model\":";
  append_json_string(out, text("model"));
  out += "}}";
  return out;
}

}  // namespace quillory
