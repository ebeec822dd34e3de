/*
 * Writes the stored records as compact JSON objects and a list-of-flows result as a debug text.
 * Every JSON form is built by appending to one output string with shared helpers for keys, text
 * fields and integer fields; the field order fixes the key order. A Flow is printed through a
 * FlowView over its own strings, so owned and borrowed rows share one formatter.
 */
#include "db/records.h"

#include <cstdio>

#include "base/json_out.h"

namespace quillory {
namespace {

// The key is written unescaped, so it must be a plain literal without quotes or backslashes.
void key(std::string& out, const char* k) {
  out.push_back('"');
  out += k;
  out += "\":";
}

// Always appends a trailing comma; the record's final field must be an int_field with last set.
void text_field(std::string& out, const char* k, std::string_view v) {
  key(out, k);
  append_json_string(out, v);
  out.push_back(',');
}

// With last set no comma follows, so the next character is the closing brace, e.g.
// ..."updated_at":17}.
void int_field(std::string& out, const char* k, std::int64_t v, bool last = false) {
  key(out, k);
  append_json_int(out, v);
  if (!last) out.push_back(',');
}

// A quoted text of the debug form: \" \\ \t \r \n, other controls \u{XX}.
void append_debug_quoted(std::string& out, const std::string& s) {
  out.push_back('"');
  // Bytes are read as unsigned, so UTF-8 bytes at or above 0x80 pass through unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

}  // namespace

void append_json(std::string& out, const Flow& f) {
  // The view borrows f's strings, which outlive this call.
  append_json(out, FlowView{f.id, f.name, f.data, f.created_at, f.updated_at});
}

void append_json(std::string& out, const FlowView& f) {
  out.push_back('{');
  text_field(out, "id", f.id);
  text_field(out, "name", f.name);
  text_field(out, "data", f.data);
  int_field(out, "created_at", f.created_at);
  int_field(out, "updated_at", f.updated_at, true);
  out.push_back('}');
}

void append_json(std::string& out, const Chat& c) {
  out.push_back('{');
  text_field(out, "id", c.id);
  text_field(out, "flow_id", c.flow_id);
  text_field(out, "messages", c.messages);
  int_field(out, "created_at", c.created_at);
  int_field(out, "updated_at", c.updated_at, true);
  out.push_back('}');
}

void append_json(std::string& out, const Setting& s) {
  out.push_back('{');
  text_field(out, "id", s.id);
  text_field(out, "key", s.key);
  text_field(out, "value", s.value);
  int_field(out, "updated_at", s.updated_at, true);
  out.push_back('}');
}

void append_json(std::string& out, const Prompt& p) {
  out.push_back('{');
  int_field(out, "id", p.id);
  text_field(out, "name", p.name);
  text_field(out, "prompt", p.prompt);
  text_field(out, "model_provider", p.model_provider);
  text_field(out, "model", p.model);
  text_field(out, "model_config", p.model_config);
  int_field(out, "created_at", p.created_at);
  int_field(out, "updated_at", p.updated_at, true);
  out.push_back('}');
}

// An error gives Err("...") and a list gives Ok([Flow { ... }, ...]); an empty list gives Ok([]).
std::string debug_text(const Result<std::vector<Flow>>& result) {
  std::string out;
  if (!result.ok()) {
    out = "Err(";
    append_debug_quoted(out, result.error());
    out.push_back(')');
    return out;
  }
  // first keeps the separator off the first element, so commas fall only between flows.
  out = "Ok([";
  bool first = true;
  for (const Flow& f : result.value()) {
    if (!first) out += ", ";
    first = false;
    out += "Flow { id: ";
    append_debug_quoted(out, f.id);
    out += ", name: ";
    append_debug_quoted(out, f.name);
    out += ", data: ";
    append_debug_quoted(out, f.data);
    out += ", created_at: " + std::to_string(f.created_at);
    out += ", updated_at: " + std::to_string(f.updated_at) + " }";
  }
  out += "])";
  return out;
}

}  // namespace quillory
