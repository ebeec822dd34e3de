// The stored records and their wire forms. JSON forms are compact with the
// keys in field order; texts holding JSON (data, messages, model_config)
// travel as JSON strings, never as nested values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quillory {

struct Flow {
  std::string id, name, data;
  std::int64_t created_at = 0, updated_at = 0;
};

// A Flow whose texts live elsewhere (a database row being read).
struct FlowView {
  std::string_view id, name, data;
  std::int64_t created_at = 0, updated_at = 0;
};

struct Chat {
  std::string id, flow_id, messages;
  std::int64_t created_at = 0, updated_at = 0;
};

struct Setting {
  std::string id, key, value;
  std::int64_t updated_at = 0;
};

struct Prompt {
  std::int64_t id = 0;
  std::string name, prompt, model_provider, model, model_config;
  std::int64_t created_at = 0, updated_at = 0;
};

void append_json(std::string& out, const Flow& f);
void append_json(std::string& out, const FlowView& f);
void append_json(std::string& out, const Chat& c);
void append_json(std::string& out, const Setting& s);
void append_json(std::string& out, const Prompt& p);

template <class T>
std::string to_json(const std::vector<T>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out.push_back(',');
    append_json(out, list[i]);
  }
  out.push_back(']');
  return out;
}

template <class T>
std::string to_json(const T& record) {
  std::string out;
  append_json(out, record);
  return out;
}

// Debug text of a list-of-flows result, as the get_all_flows console line
// shows it: Ok([Flow { id: "..", ... }]) or Err("..").
std::string debug_text(const Result<std::vector<Flow>>& result);

}  // namespace quillory
