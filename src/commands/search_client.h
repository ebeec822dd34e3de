// One POST to the web-search service, sent on the network loop.
//
// Every request gets a client of its own (a fresh easy handle and
// connection) on the system's settings: the proxy of the environment
// (https_proxy, no_proxy), server certificates checked against the system's
// CA bundle, no time-outs. Only https is spoken, redirects included: a
// redirect to http (or anything else) ends the request. Redirects are
// followed (at most 10), and the Authorization header goes only to the
// first address's origin (scheme, host and port), never to the proxy.
// The headers on the wire are Host, the ones given, Accept: */* and
// Content-Length, each once. An answer body is held up to 16 MiB.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace quillory {

class NetLoop;

inline constexpr std::size_t kMaxSearchAnswer = std::size_t{16} << 20;

struct SearchHttpRequest {
  std::string url;
  std::string authorization;  // the header's value; must hold no control character
  std::string json_body;
};

struct SearchHttpResponse {
  // The final status, 0 when no final answer arrived (nothing sent, the
  // connection failed, a redirect could not be followed).
  long status = 0;
  std::string body;   // a 2xx answer's body, complete when error is empty
  std::string error;  // set when the request or the 2xx body failed
};

using SearchDone = std::function<void(SearchHttpResponse)>;

// Starts the request; done runs exactly once, on the loop thread. Returns
// the client's error text, without calling done, when the client cannot be
// built.
std::optional<std::string> send_search_request(NetLoop& loop, SearchHttpRequest request,
                                               SearchDone done);

}  // namespace quillory
