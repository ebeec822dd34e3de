// perplexity_search: one web search on the search service for the page.
//
// The caller passes the API key with every call; nothing is stored, printed
// or logged. The request waits on the network loop, so a pending search
// holds no worker; a large answer is read on the pool instead of the loop
// thread.
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "commands/families.h"
#include "commands/search_client.h"
#include "commands/search_json.h"
#include "dispatch/net_loop.h"
#include "dispatch/worker_pool.h"

namespace quillory {
namespace {

// The search service's base address.
constexpr std::string_view kSearchBase = "https://api.perplexity.ai";

constexpr std::size_t kLoopWorkLimit = 64 * 1024;

// libcurl writes a header value as it is given: a line break would end the
// header and start another, a NUL would cut it short.
bool fits_header_value(std::string_view value) {
  for (unsigned char c : value)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

void answer(shell::Reply& reply, SearchHttpResponse resp) {
  if (resp.status && (resp.status < 200 || resp.status > 299)) return reply.err(search_failed_text(resp.status));
  if (!resp.error.empty()) return reply.err(std::move(resp.error));
  auto result = search_response_json(resp.body);
  if (result.ok())
    reply.ok(std::move(result.value()));
  else
    reply.err(result.error());
}

void perplexity_search(Services& s, const Args& a, shell::Reply reply) {
  std::string_view key = a.text(2);
  if (!fits_header_value(key))
    return reply.err("The API key holds a line break or another control character and cannot be sent");
  if (!s.net) return reply.err("The network loop is not running");

  SearchHttpRequest req{std::string(kSearchBase) + "/search", "Bearer " + std::string(key),
                        search_request_body(a.u32(1), a.text(0))};
  auto shared = std::make_shared<shell::Reply>(std::move(reply));
  WorkerPool* pool = s.pool;
  auto done = [shared, pool](SearchHttpResponse resp) {
    if (pool && resp.body.size() > kLoopWorkLimit) {
      pool->post([shared, resp = std::move(resp)]() mutable { answer(*shared, std::move(resp)); });
    } else {
      answer(*shared, std::move(resp));
    }
  };
  if (auto build_error = send_search_request(*s.net, std::move(req), std::move(done)))
    shared->err(std::move(*build_error));
}

}  // namespace

std::vector<Command> search_commands() {
  return {
      {"perplexity_search",
       Runs::Task,
       {{"query", ArgType::Text}, {"maxResults", ArgType::U32}, {"apiKey", ArgType::Text}},
       perplexity_search,
       true},
  };
}

}  // namespace quillory
