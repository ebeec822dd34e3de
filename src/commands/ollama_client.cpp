#include "commands/ollama_client.h"

#include <iconv.h>
#include <simdjson.h>
#include <strings.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <string_view>

#include "base/utf8.h"
#include "dispatch/net_loop.h"

namespace quillory {
namespace {

// libcurl has no "never" for the connect phase (0 means its 300 s default),
// so a century stands in for no time-out.
constexpr long kNoConnectTimeoutMs = 100L * 365 * 24 * 3600 * 1000;

// Bodies of unknown length start here; a Content-Length reserves exactly.
constexpr std::size_t kMaxReserve = std::size_t{1} << 30;

// Receive in large pieces: a long answer then costs the loop thread a few
// wake-ups rather than one per 16 KiB.
constexpr long kReceiveBuffer = 512 * 1024;

struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}

// The charset parameter of a Content-Type value, unquoted; "" when absent.
std::string charset_of(std::string_view content_type) {
  std::size_t semi;
  while ((semi = content_type.find(';')) != std::string_view::npos) {
    content_type.remove_prefix(semi + 1);
    std::string_view param = trim(content_type.substr(0, content_type.find(';')));
    if (starts_with_nocase(param, "charset=")) {
      param.remove_prefix(8);
      if (param.size() >= 2 && param.front() == '"' && param.back() == '"')
        param = param.substr(1, param.size() - 2);
      return std::string(param);
    }
  }
  return {};
}

class Exchange final : public NetTransfer {
 public:
  Exchange(OllamaRequest req, OllamaDone done) : req_(std::move(req)), done_(std::move(done)) {
    errbuf_[0] = '\0';
  }

  // Builds the client; returns the client's error text on failure.
  std::optional<std::string> build() {
    easy_.reset(curl_easy_init());
    if (!easy_) return std::string("Failed to build the HTTP client");
    curl_slist* headers = curl_slist_append(nullptr, "Accept: */*");
    if (headers && req_.json_body) {
      headers = append(headers, "Content-Type: application/json");
      // libcurl would add "Expect: 100-continue" to larger bodies.
      headers = append(headers, "Expect:");
    }
    if (!headers) return std::string(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    headers_.reset(headers);

    CURL* e = easy_.get();
    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption opt, auto value) {
      if (rc == CURLE_OK) rc = curl_easy_setopt(e, opt, value);
    };
    set(CURLOPT_URL, req_.url.c_str());
    set(CURLOPT_ERRORBUFFER, errbuf_);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    // No proxy at all: "" also overrides the proxy environment variables.
    set(CURLOPT_PROXY, "");
    set(CURLOPT_NOPROXY, "*");
    set(CURLOPT_CONNECTTIMEOUT_MS, kNoConnectTimeoutMs);
    // A client per call: never take or leave a connection in the loop's cache.
    set(CURLOPT_FRESH_CONNECT, 1L);
    set(CURLOPT_FORBID_REUSE, 1L);
    set(CURLOPT_HTTPHEADER, headers_.get());
    set(CURLOPT_BUFFERSIZE, kReceiveBuffer);
    set(CURLOPT_HEADERFUNCTION, &Exchange::on_header);
    set(CURLOPT_HEADERDATA, this);
    set(CURLOPT_WRITEFUNCTION, &Exchange::on_body);
    set(CURLOPT_WRITEDATA, this);
    if (req_.json_body) {
      set(CURLOPT_POST, 1L);
      set(CURLOPT_POSTFIELDS, req_.json_body->data());
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req_.json_body->size()));
    }
    if (rc != CURLE_OK) return std::string(curl_easy_strerror(rc));
    return std::nullopt;
  }

  // Refuses what libcurl would otherwise repair or cut short: a relative
  // address (it guesses a scheme) or one with a NUL byte (the C string ends
  // there). Returns the error text.
  std::optional<std::string> url_problem() const {
    if (req_.url.find('\0') != std::string::npos)
      return std::string(curl_easy_strerror(CURLE_URL_MALFORMAT));
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
    if (!u) return std::string(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    CURLUcode uc = curl_url_set(u.get(), CURLUPART_URL, req_.url.c_str(), 0);
    if (uc != CURLUE_OK) return std::string(curl_url_strerror(uc));
    return std::nullopt;
  }

  void fail_now(std::string error) {
    resp_.code = CURLE_URL_MALFORMAT;
    resp_.error = std::move(error);
    done_(std::move(resp_));
  }

  CURL* handle() override { return easy_.get(); }

  void finished(CURLcode code) override {
    if (req_.headers_only && resp_.answered) code = CURLE_OK;  // our own stop
    resp_.code = code;
    if (code != CURLE_OK) resp_.error = errbuf_[0] ? errbuf_ : curl_easy_strerror(code);
    done_(std::move(resp_));
  }

 private:
  static curl_slist* append(curl_slist* list, const char* line) {
    curl_slist* grown = curl_slist_append(list, line);
    if (!grown) curl_slist_free_all(list);
    return grown;
  }

  static size_t on_header(char* data, size_t size, size_t n, void* self_ptr) {
    auto* self = static_cast<Exchange*>(self_ptr);
    std::string_view line(data, size * n);
    std::size_t len = line.size();
    if (starts_with_nocase(line, "HTTP/")) {
      std::string_view rest = line.substr(line.find(' ') == std::string_view::npos ? line.size()
                                                                                   : line.find(' ') + 1);
      std::from_chars(rest.data(), rest.data() + rest.size(), self->status_);
      self->resp_.charset.clear();
    } else if (trim(line).empty()) {
      if (self->status_ >= 200) {  // not an interim 1xx answer
        self->resp_.answered = true;
        if (self->req_.headers_only) return 0;  // body not wanted: stop here
      }
    } else if (starts_with_nocase(line, "content-type:")) {
      self->resp_.charset = charset_of(trim(line.substr(13)));
    } else if (starts_with_nocase(line, "content-length:")) {
      std::string_view v = trim(line.substr(15));
      std::size_t want = 0;
      std::from_chars(v.data(), v.data() + v.size(), want);
      // Room for the JSON reader's padding, so it parses in place.
      if (want < kMaxReserve) self->resp_.body.reserve(want + simdjson::SIMDJSON_PADDING);
    }
    return len;
  }

  static size_t on_body(char* data, size_t size, size_t n, void* self_ptr) {
    auto* self = static_cast<Exchange*>(self_ptr);
    self->resp_.body.append(data, size * n);
    return size * n;
  }

  OllamaRequest req_;
  OllamaDone done_;
  std::unique_ptr<CURL, EasyDeleter> easy_;
  std::unique_ptr<curl_slist, ListDeleter> headers_;
  char errbuf_[CURL_ERROR_SIZE];
  long status_ = 0;
  OllamaResponse resp_;
};

bool is_utf8_label(std::string_view cs) {
  return cs.empty() || strcasecmp(std::string(cs).c_str(), "utf-8") == 0 ||
         strcasecmp(std::string(cs).c_str(), "utf8") == 0;
}

// Decodes with iconv; nullopt when the charset is unknown to it.
std::optional<std::string> decode_charset(const std::string& raw, const std::string& charset) {
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  char buf[4096];
  char* in = const_cast<char*>(raw.data());
  std::size_t in_left = raw.size();
  while (in_left > 0) {
    char* o = buf;
    std::size_t o_left = sizeof buf;
    std::size_t r = iconv(cd, &in, &in_left, &o, &o_left);
    out.append(buf, static_cast<std::size_t>(o - buf));
    if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
      append_utf8(out, U'\uFFFD');  // EILSEQ or a cut-off sequence at the end
      ++in;
      --in_left;
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace

std::optional<std::string> send_ollama_request(NetLoop& loop, OllamaRequest request,
                                               OllamaDone done) {
  auto x = std::make_unique<Exchange>(std::move(request), std::move(done));
  if (auto err = x->build()) return err;
  if (auto bad = x->url_problem()) {
    x->fail_now(std::move(*bad));
    return std::nullopt;
  }
  loop.submit(std::move(x));
  return std::nullopt;
}

std::string body_text(std::string raw, const std::string& charset) {
  if (!is_utf8_label(charset)) {
    if (auto decoded = decode_charset(raw, charset)) return std::move(*decoded);
  }
  if (simdjson::validate_utf8(raw.data(), raw.size())) return raw;
  return valid_utf8(raw);
}

}  // namespace quillory
