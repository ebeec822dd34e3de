// quillory-ipc: the backend without the window. Starts like the app (banner,
// database under $HOME, same lines, same fatal failures), then reads one
// request per line on standard input:
//   {"id": N, "cmd": "...", "args": {...}}
// and writes one line per answer, in the order answers come, on fd 3:
//   {"id": N, "ok": VALUE}   or   {"id": N, "err": "TEXT"}
// VALUE is the command's JSON exactly as the page receives it. Exits when
// standard input ends and every answer is written.
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <string>
#include <unistd.h>

#include <simdjson.h>

#include "base/json_out.h"
#include "main/startup.h"

namespace {

using namespace quillory;

class AnswerSink {
 public:
  void write(const std::string& id, const shell::Answer& a) {
    std::string line = "{\"id\":" + id + (a.ok ? ",\"ok\":" : ",\"err\":");
    if (a.ok)
      line += a.body;
    else
      append_json_string(line, a.body);
    line += "}\n";
    std::lock_guard lock(mu_);
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
      ssize_t n = ::write(3, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }

 private:
  std::mutex mu_;
};

class Pending {
 public:
  void add() {
    std::lock_guard lock(mu_);
    ++n_;
  }
  void done() {
    std::lock_guard lock(mu_);
    if (--n_ == 0) cv_.notify_all();
  }
  void wait_all() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return n_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  long n_ = 0;
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

struct Request {
  std::string id = "null";
  std::string cmd;
  std::string args = "{}";
};

// The value's own text, whatever its kind.
simdjson::simdjson_result<std::string_view> raw_value(simdjson::ondemand::value& v) {
  simdjson::ondemand::json_type t;
  if (auto e = v.type().get(t)) return e;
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
  simdjson::padded_string padded(line);
  simdjson::ondemand::parser parser;
  simdjson::ondemand::document doc;
  if (auto e = parser.iterate(padded).get(doc)) return e;
  simdjson::ondemand::object obj;
  if (auto e = doc.get_object().get(obj)) return e;
  for (auto field : obj) {
    std::string_view key;
    if (auto e = field.unescaped_key().get(key)) return e;
    simdjson::ondemand::value v = field.value();
    std::string_view raw;
    if (key == "cmd") {
      std::string_view cmd;
      if (auto e = v.get_string().get(cmd)) return e;
      req.cmd = cmd;
    } else if (key == "id" || key == "args") {
      if (auto e = raw_value(v).get(raw)) return e;
      (key == "id" ? req.id : req.args) = std::string(trim(raw));
    }
  }
  return simdjson::SUCCESS;
}

}  // namespace

int main() {
  print_banner();
  auto pool = std::make_unique<WorkerPool>();
  auto dispatch = make_dispatch(open_services(*pool), *pool);
  AnswerSink sink;
  Pending pending;

  std::ios::sync_with_stdio(false);  // requests may be many MiB long
  std::string line;
  while (std::getline(std::cin, line)) {
    if (trim(line).empty()) continue;
    Request req;
    if (auto e = parse_request(line, req)) {
      sink.write(req.id, {false, std::string("invalid request: ") + simdjson::error_message(e)});
      continue;
    }
    pending.add();
    shell::Invocation call{req.cmd, std::move(req.args), "",
                           shell::Reply([&sink, &pending, id = req.id](shell::Answer a) {
                             sink.write(id, a);
                             pending.done();
                           })};
    if (!dispatch->invoke_handler(call)) call.reply.err(shell::not_found_text(req.cmd));
  }
  pending.wait_all();
  pool.reset();  // finishes every task before the dispatch goes
  dispatch.reset();
  return 0;
}
