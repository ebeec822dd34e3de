#include "commands/ollama.h"

#include <memory>
#include <string>
#include <utility>

#include "base/console.h"
#include "commands/ollama_client.h"
#include "commands/ollama_json.h"
#include "dispatch/net_loop.h"
#include "dispatch/worker_pool.h"

namespace quillory {
namespace {

// Above this size the answer is read and written on a worker, so the loop
// thread keeps serving the other transfers.
constexpr std::size_t kLoopWorkLimit = 64 * 1024;

using SharedReply = std::shared_ptr<shell::Reply>;
using Finish = std::function<void(SharedReply, OllamaResponse)>;

// Sends the request and hands the response to finish, on the loop thread
// for small answers and on the pool for large ones.
void send(Services& s, OllamaRequest req, shell::Reply reply, Finish finish) {
  auto shared = std::make_shared<shell::Reply>(std::move(reply));
  if (!s.net) return shared->err("The network loop is not running");
  WorkerPool* pool = s.pool;
  auto done = [shared, pool, finish = std::move(finish)](OllamaResponse resp) {
    if (pool && resp.body.size() > kLoopWorkLimit) {
      pool->post([shared, finish, resp = std::move(resp)]() mutable { finish(shared, std::move(resp)); });
    } else {
      finish(shared, std::move(resp));
    }
  };
  if (auto build_error = send_ollama_request(*s.net, std::move(req), std::move(done)))
    shared->err(std::move(*build_error));
}

// The steps list and generate share: a send failure is printed and
// returned, a body failure only returned, else the body is read as JSON.
void answer_json(const char* console_prefix, OllamaResponse resp, shell::Reply& reply,
                 Result<std::string> (*read)(const std::string&)) {
  if (resp.send_failed()) {
    console::out(console_prefix + resp.error);
    return reply.err(std::move(resp.error));
  }
  if (resp.body_failed()) return reply.err(std::move(resp.error));
  auto result = read(body_text(std::move(resp.body), resp.charset));
  if (result.ok())
    reply.ok(std::move(result.value()));
  else
    reply.err(result.error());
}

void check_ollama(Services& s, const Args& a, shell::Reply reply) {
  OllamaRequest req{std::string(a.text(0)) + "/api/version", std::nullopt, true};
  send(s, std::move(req), std::move(reply), [](SharedReply r, OllamaResponse resp) {
    // Any answer at all, whatever its status, means the server is there.
    if (resp.answered) return r->ok("\"available\"");
    console::out("Ollama check error: " + resp.error);
    r->ok("\"unavailable\"");
  });
}

void list_ollama_models(Services& s, const Args& a, shell::Reply reply) {
  OllamaRequest req{std::string(a.text(0)) + "/api/tags", std::nullopt, false};
  send(s, std::move(req), std::move(reply), [](SharedReply r, OllamaResponse resp) {
    answer_json("Ollama list models error: ", std::move(resp), *r, &ollama_models_json);
  });
}

void generate_ollama_text(Services& s, const Args& a, shell::Reply reply) {
  OllamaRequest req{std::string(a.text(0)) + "/api/generate",
                    ollama_generate_body(a.text(1), a.text(2)), false};
  send(s, std::move(req), std::move(reply), [](SharedReply r, OllamaResponse resp) {
    answer_json("Ollama generate error: ", std::move(resp), *r, &ollama_text_result_json);
  });
}

}  // namespace

std::vector<Command> ollama_commands() {
  return {
      {"check_ollama", Runs::Task, {{"address", ArgType::Text}}, check_ollama, true},
      {"list_ollama_models", Runs::Task, {{"address", ArgType::Text}}, list_ollama_models, true},
      {"generate_ollama_text",
       Runs::Task,
       {{"address", ArgType::Text}, {"model", ArgType::Text}, {"prompt", ArgType::Text}},
       generate_ollama_text,
       true},
  };
}

}  // namespace quillory
