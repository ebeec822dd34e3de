/*
 * Parses one request line with simdjson's on-demand reader: cmd is read as a string, while args
 * and id are kept as their raw JSON text. The request is then passed to the dispatch as a
 * shell::Invocation whose reply calls the caller's LineAnswer with the request's id. answer_line
 * turns that id and answer into the output line. Request's defaults let a line without id or args
 * still yield valid JSON.
 */
#include "main/request_line.h"

#include <simdjson.h>

#include "base/json_out.h"

namespace quillory {
namespace {

// Only trailing spaces, tabs and line ends are removed; leading whitespace stays.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

// A missing id is answered as null, and missing args are passed on as an empty object.
struct Request {
  std::string id = "null";
  std::string cmd;
  std::string args = "{}";
};

// The value's own text, whatever its kind.
simdjson::simdjson_result<std::string_view> raw_value(simdjson::ondemand::value& v) {
  simdjson::ondemand::json_type t;
  if (auto e = v.type().get(t)) return e;
  // Objects and arrays give their whole text; a scalar gives its single token.
  if (t == simdjson::ondemand::json_type::object) {
    simdjson::ondemand::object o;
    if (auto e = v.get_object().get(o)) return e;
    return o.raw_json();
  }
  if (t == simdjson::ondemand::json_type::array) {
    simdjson::ondemand::array a;
    if (auto e = v.get_array().get(a)) return e;
    return a.raw_json();
  }
  return v.raw_json_token();
}

// Fails with the reader's message on a line that is not a request object.
simdjson::error_code parse_request(const std::string& line, Request& req) {
  // The padded copy gives simdjson the read-ahead room it requires past the last byte.
  simdjson::padded_string padded(line);
  simdjson::ondemand::parser parser;
  simdjson::ondemand::document doc;
  if (auto e = parser.iterate(padded).get(doc)) return e;
  simdjson::ondemand::object obj;
  if (auto e = doc.get_object().get(obj)) return e;
  // Unknown keys are skipped; when a key repeats, the last occurrence wins because each one
  // overwrites the field.
  for (auto field : obj) {
    std::string_view key;
    if (auto e = field.unescaped_key().get(key)) return e;
    simdjson::ondemand::value v = field.value();
    std::string_view raw;
    if (key == "cmd") {
      std::string_view cmd;
      // A cmd that is not a JSON string fails the whole request.
      if (auto e = v.get_string().get(cmd)) return e;
      req.cmd = cmd;
    } else if (key == "args") {
      if (auto e = raw_value(v).get(raw)) return e;
      req.args = std::string(trim(raw));
    } else if (key == "id") {
      if (auto e = raw_value(v).get(raw)) return e;
      // The id is echoed into the answer line, but the reader above only
      // skips over its text: check it is JSON before it is repeated.
      std::string id(trim(raw));
      simdjson::dom::parser check;
      if (auto e = check.parse(id).error()) return e;
      req.id = std::move(id);
    }
  }
  return simdjson::SUCCESS;
}

}  // namespace

bool serve_request_line(Dispatch& dispatch, const std::string& line, LineAnswer answer) {
  if (trim(line).empty()) return false;
  Request req;
  if (auto e = parse_request(line, req)) {
    // req.id is still "null" unless a valid id was read before the error.
    answer(req.id, {false, std::string("invalid request: ") + simdjson::error_message(e)});
    return true;
  }
  // The reply captures the id and the answer callback by value, so it can run later on another
  // thread after this frame is gone.
  shell::Invocation call{req.cmd, std::move(req.args), "",
                         shell::Reply([answer = std::move(answer), id = req.id](shell::Answer a) {
                           answer(id, std::move(a));
                         })};
  // When no handler takes the name, the reply still answers with the not-found text, so the line
  // is answered once.
  if (!dispatch.invoke_handler(call)) call.reply.err(shell::not_found_text(req.cmd));
  return true;
}

std::string answer_line(const std::string& id, const shell::Answer& a) {
  // An ok body goes in verbatim as JSON, while an error body is escaped: id 7 with ok body [1]
  // gives {"id":7,"ok":[1]}.
  std::string line = "{\"id\":" + id + (a.ok ? ",\"ok\":" : ",\"err\":");
  if (a.ok)
    line += a.body;
  else
    append_json_string(line, a.body);
  line += "}\n";
  return line;
}

}  // namespace quillory
