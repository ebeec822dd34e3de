/*
 * Turns a command's JSON argument object into an Args, one value per ArgSpec, in table order.
 * ArgReader::read parses the text once, looks up each key by exact match, and passes the element
 * to read_one. read_one accepts only the JSON type that matches the ArgType, and sends export
 * lists through read_export_item. Every rejection is built from invalid(), type_error or
 * value_error, with unexpected() describing the offending value. Text values are views into the
 * parser's document, so an Args is only usable while its ArgReader lives and parses nothing else.
 */
#include "dispatch/args.h"

#include <cmath>
#include <cstdio>

namespace quillory {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// For example, cmd "save", key "id" and why "invalid type: null, expected a string" give "invalid
// args `id` for command `save`: invalid type: null, expected a string".
std::string invalid(std::string_view cmd, std::string_view key, std::string_view why) {
  std::string s = "invalid args `";
  s.append(key).append("` for command `").append(cmd).append("`: ").append(why);
  return s;
}

// How a mistyped value is described: "invalid type: null, expected a string".
std::string unexpected(element v) {
  switch (v.type()) {
    case element_type::NULL_VALUE: return "null";
    case element_type::BOOL: return std::string("boolean `") + (v.get_bool().value() ? "true" : "false") + "`";
    case element_type::INT64: return "integer `" + std::to_string(v.get_int64().value()) + "`";
    case element_type::UINT64: return "integer `" + std::to_string(v.get_uint64().value()) + "`";
    case element_type::DOUBLE: {
      char buf[40];
      // %.17g prints enough digits for the double to read back unchanged, so 0.1 shows as
      // 0.10000000000000001.
      std::snprintf(buf, sizeof buf, "%.17g", v.get_double().value());
      return std::string("floating point `") + buf + "`";
    }
    case element_type::STRING: {
      std::string_view s = v.get_string().value();
      if (s.size() > 64) return "a string";  // keep rejection texts short
      return "string \"" + std::string(s) + "\"";
    }
    case element_type::ARRAY: return "a sequence";
    case element_type::OBJECT: return "a map";
  }
  // Reached only when type() returns a value outside the listed cases.
  return "a value";
}

std::string type_error(element v, const char* expected) {
  return "invalid type: " + unexpected(v) + ", expected " + expected;
}

std::string value_error(element v, const char* expected) {
  return "invalid value: " + unexpected(v) + ", expected " + expected;
}

Result<std::string_view> item_text(element v) {
  if (v.is_string()) return v.get_string().value();
  return Error{type_error(v, "a string")};
}

// `is_binary`: a boolean, or null for false.
Result<bool> item_flag(element v) {
  if (v.is_bool()) return v.get_bool().value();
  if (v.is_null()) return false;
  return Error{type_error(v, "a boolean")};
}

// One ExportItem: an object whose known keys appear once each (others are
// ignored), or an array of exactly path, content, is_binary. Fields are
// checked in the order they appear, so the first fault in the text decides.
Result<ExportItem> read_export_item(element v) {
  ExportItem item;
  if (v.is_array()) {
    simdjson::dom::array a = v.get_array().value();
    std::size_t n = a.size();
    // For example, ["a.txt", "x"] fails with "invalid length 2, expected struct ExportItem with 3
    // elements"; in this array form is_binary is required, though null is accepted for it.
    if (n != 3) return Error{"invalid length " + std::to_string(n) + ", expected struct ExportItem with 3 elements"};
    auto path = item_text(a.at(0).value());
    if (!path.ok()) return Error{path.error()};
    auto content = item_text(a.at(1).value());
    if (!content.ok()) return Error{content.error()};
    auto flag = item_flag(a.at(2).value());
    if (!flag.ok()) return Error{flag.error()};
    return ExportItem{path.value(), content.value(), flag.value()};
  }
  if (!v.is_object()) return Error{type_error(v, "struct ExportItem")};
  bool has_path = false, has_content = false, has_flag = false;
  simdjson::dom::object obj = v.get_object().value();
  for (auto field : obj) {
    std::string_view key = field.key;
    // seen points at the flag of a known key. Unknown keys are skipped without their values being
    // checked.
    bool* seen = key == "path" ? &has_path : key == "content" ? &has_content : key == "is_binary" ? &has_flag : nullptr;
    if (!seen) continue;
    // The object is iterated field by field, so {"path":"a","path":"b"} fails on the second "path"
    // even though the first one was valid.
    if (*seen) return Error{"duplicate field `" + std::string(key) + "`"};
    *seen = true;
    if (seen == &has_flag) {
      auto flag = item_flag(field.value);
      if (!flag.ok()) return Error{flag.error()};
      item.is_binary = flag.value();
    } else {
      auto text = item_text(field.value);
      if (!text.ok()) return Error{text.error()};
      (seen == &has_path ? item.path : item.content) = text.value();
    }
  }
  // An absent is_binary leaves the default false; path and content have no default.
  if (!has_path) return Error{"missing field `path`"};
  if (!has_content) return Error{"missing field `content`"};
  return item;
}

// One argument, or the reason it is refused.
Result<Args::Value> read_one(element v, ArgType type) {
  switch (type) {
    case ArgType::Text:
      if (v.is_string()) return Args::Value(v.get_string().value());
      return Error{type_error(v, "a string")};
    case ArgType::Bool:
      if (v.is_bool()) return Args::Value(v.get_bool().value());
      return Error{type_error(v, "a boolean")};
    case ArgType::I64:
      // simdjson stores integers above the i64 maximum as UINT64, so these count as out of range
      // (a value error). A fraction is DOUBLE, which gives a type error.
      if (v.type() == element_type::INT64) return Args::Value(v.get_int64().value());
      if (v.type() == element_type::UINT64) return Error{value_error(v, "i64")};
      return Error{type_error(v, "i64")};
    case ArgType::U32: {
      auto t = v.type();
      if (t == element_type::INT64) {
        std::int64_t n = v.get_int64().value();
        // For example, 4294967295 is accepted, while -1 or 4294967296 gives "invalid value:
        // integer `-1`, expected u32".
        if (n >= 0 && n <= 4294967295LL) return Args::Value(static_cast<std::uint32_t>(n));
        return Error{value_error(v, "u32")};
      }
      if (t == element_type::UINT64) return Error{value_error(v, "u32")};
      return Error{type_error(v, "u32")};
    }
    case ArgType::ExportItems: {
      if (!v.is_array()) return Error{type_error(v, "a sequence")};
      std::vector<ExportItem> items;
      simdjson::dom::array list = v.get_array().value();
      items.reserve(list.size());
      for (element item : list) {
        auto one = read_export_item(item);
        // The first bad item rejects the whole list; its error text carries no index.
        if (!one.ok()) return Error{one.error()};
        items.push_back(one.value());
      }
      return Args::Value(std::move(items));
    }
  }
  return Error{"unknown argument type"};
}

}  // namespace

Result<Args> ArgReader::read(std::string_view cmd, const std::vector<ArgSpec>& specs,
                             std::string_view args_json) {
  std::vector<Args::Value> values;
  // With no specs, args_json is never parsed, so even text that is not JSON is accepted.
  if (specs.empty()) return Args(std::move(values));

  element root;
  if (auto err = parser_.parse(args_json.data(), args_json.size()).get(root)) {
    std::string s = "invalid args for command `";
    s.append(cmd).append("`: ").append(simdjson::error_message(err));
    return Error{s};
  }
  simdjson::dom::object obj;
  // When the root is not an object, the loop reports the first spec's key as missing. For example,
  // args "[]" for command x with key id gives "invalid args `id` for command `x`: command x
  // missing required key id".
  bool is_object = root.get_object().get(obj) == simdjson::SUCCESS;
  values.reserve(specs.size());
  for (const ArgSpec& arg : specs) {
    element v;
    if (!is_object || obj.at_key(arg.key).get(v) != simdjson::SUCCESS) {
      std::string why = "command ";
      why.append(cmd).append(" missing required key ").append(arg.key);
      return Error{invalid(cmd, arg.key, why)};
    }
    auto one = read_one(v, arg.type);
    if (!one.ok()) return Error{invalid(cmd, arg.key, one.error())};
    values.push_back(std::move(one.value()));
  }
  return Args(std::move(values));
}

}  // namespace quillory
