// One HTTP request to the user's Ollama server, sent on the network loop.
//
// Every request gets a client of its own (a fresh easy handle, a new
// connection, closed afterwards), no proxy whatever the environment says, no
// time-outs, and only the headers named here: "Accept: */*" always, and a
// single "Content-Type: application/json" on a POST. Only http and https
// addresses are followed through; the URL is used exactly as given.
#pragma once

#include <curl/curl.h>

#include <functional>
#include <optional>
#include <string>

namespace quillory {

class NetLoop;

struct OllamaRequest {
  std::string url;
  std::optional<std::string> json_body;  // set: POST with this body; else GET
  bool headers_only = false;             // end the transfer once the headers are in
};

struct OllamaResponse {
  bool answered = false;  // a final status line and its headers arrived
  CURLcode code = CURLE_OK;
  std::string error;      // the client's error text when code is not CURLE_OK
  std::string body;       // raw bytes (empty for headers_only)
  std::string charset;    // from Content-Type, as sent; "" when none

  bool send_failed() const { return !answered; }
  bool body_failed() const { return answered && code != CURLE_OK; }
};

using OllamaDone = std::function<void(OllamaResponse)>;

// Starts the request. done runs exactly once: on the loop thread, or on the
// calling thread when the URL is refused before anything is sent.
// Returns the client's error text, without calling done, when the client
// cannot be built.
std::optional<std::string> send_ollama_request(NetLoop& loop, OllamaRequest request,
                                               OllamaDone done);

// The body as UTF-8 text: decoded from the charset when one other than UTF-8
// is named (and known), invalid sequences replaced with U+FFFD.
std::string body_text(std::string raw, const std::string& charset);

}  // namespace quillory
