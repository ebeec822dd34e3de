#include "dispatch/args.h"

#include <cmath>
#include <cstdio>

namespace quillory {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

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
  return "a value";
}

std::string type_error(element v, const char* expected) {
  return "invalid type: " + unexpected(v) + ", expected " + expected;
}

std::string value_error(element v, const char* expected) {
  return "invalid value: " + unexpected(v) + ", expected " + expected;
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
      if (v.type() == element_type::INT64) return Args::Value(v.get_int64().value());
      if (v.type() == element_type::UINT64) return Error{value_error(v, "i64")};
      return Error{type_error(v, "i64")};
    case ArgType::U32: {
      auto t = v.type();
      if (t == element_type::INT64) {
        std::int64_t n = v.get_int64().value();
        if (n >= 0 && n <= 4294967295LL) return Args::Value(static_cast<std::uint32_t>(n));
        return Error{value_error(v, "u32")};
      }
      if (t == element_type::UINT64) return Error{value_error(v, "u32")};
      return Error{type_error(v, "u32")};
    }
    case ArgType::ExportItems: {
      if (!v.is_array()) return Error{type_error(v, "a sequence")};
      simdjson::dom::array items = v.get_array().value();
      for (element item : items)
        if (!item.is_object()) return Error{type_error(item, "struct ExportItem")};
      return Args::Value(items);
    }
  }
  return Error{"unknown argument type"};
}

}  // namespace

Result<Args> ArgReader::read(std::string_view cmd, const std::vector<ArgSpec>& specs,
                             std::string_view args_json) {
  std::vector<Args::Value> values;
  if (specs.empty()) return Args(std::move(values));

  element root;
  if (auto err = parser_.parse(args_json.data(), args_json.size()).get(root)) {
    std::string s = "invalid args for command `";
    s.append(cmd).append("`: ").append(simdjson::error_message(err));
    return Error{s};
  }
  simdjson::dom::object obj;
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
