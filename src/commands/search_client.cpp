#include "commands/search_client.h"

#include <curl/curl.h>
#include <simdjson.h>
#include <strings.h>

#include <charconv>
#include <memory>
#include <string_view>

#include "dispatch/net_loop.h"

namespace quillory {
namespace {

// libcurl has no "never" for the connect phase (0 means its 300 s default),
// so a century stands in for no time-out.
constexpr long kNoConnectTimeoutMs = 100L * 365 * 24 * 3600 * 1000;
constexpr long kMaxRedirects = 10;

struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

class SearchExchange final : public NetTransfer {
 public:
  SearchExchange(SearchHttpRequest req, SearchDone done) : req_(std::move(req)), done_(std::move(done)) {
    errbuf_[0] = '\0';
  }

  std::optional<std::string> build() {
    easy_.reset(curl_easy_init());
    if (!easy_) return std::string("Failed to build the HTTP client");
    const std::string auth = "Authorization: " + req_.authorization;
    curl_slist* headers = nullptr;
    // Accept is listed so libcurl does not add its own ahead of ours;
    // "Expect:" stops its 100-continue round trip on larger bodies.
    for (const char* line : {auth.c_str(), "Content-Type: application/json", "Accept: */*", "Expect:"}) {
      curl_slist* grown = curl_slist_append(headers, line);
      if (!grown) {
        curl_slist_free_all(headers);
        return std::string(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
      }
      headers = grown;
    }
    headers_.reset(headers);

    CURL* e = easy_.get();
    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption opt, auto value) {
      if (rc == CURLE_OK) rc = curl_easy_setopt(e, opt, value);
    };
    set(CURLOPT_URL, req_.url.c_str());
    set(CURLOPT_ERRORBUFFER, errbuf_);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, kMaxRedirects);
    // Custom Authorization headers go to the first origin only; the
    // CONNECT to a proxy carries none of our headers.
    set(CURLOPT_UNRESTRICTED_AUTH, 0L);
    set(CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_CONNECTTIMEOUT_MS, kNoConnectTimeoutMs);
    set(CURLOPT_FRESH_CONNECT, 1L);
    set(CURLOPT_FORBID_REUSE, 1L);
    set(CURLOPT_HTTPHEADER, headers_.get());
    set(CURLOPT_HEADERFUNCTION, &SearchExchange::on_header);
    set(CURLOPT_HEADERDATA, this);
    set(CURLOPT_WRITEFUNCTION, &SearchExchange::on_body);
    set(CURLOPT_WRITEDATA, this);
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDS, req_.json_body.data());
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req_.json_body.size()));
    if (rc != CURLE_OK) return std::string(curl_easy_strerror(rc));
    return std::nullopt;
  }

  CURL* handle() override { return easy_.get(); }

  void finished(CURLcode code) override {
    SearchHttpResponse resp;
    if (code == CURLE_OK && final_status_ == 0) {
      // A 3xx with a Location that libcurl chose not to follow is the answer.
      curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &final_status_);
    }
    if (final_status_ && !is_success(final_status_)) {
      // The status decides; the body was never wanted.
      resp.status = final_status_;
    } else if (code == CURLE_OK) {
      resp.status = final_status_;
      resp.body = std::move(body_);
    } else {
      resp.status = final_status_;
      if (too_large_)
        resp.error = "The search answer is larger than 16 MiB";
      else if (code == CURLE_UNSUPPORTED_PROTOCOL && redirecting_)
        resp.error = "Refused to follow a redirect to an address that is not https";
      else
        resp.error = errbuf_[0] ? errbuf_ : curl_easy_strerror(code);
    }
    done_(std::move(resp));
  }

 private:
  static bool is_success(long status) { return status >= 200 && status <= 299; }

  static size_t on_header(char* data, size_t size, size_t n, void* self_ptr) {
    auto* self = static_cast<SearchExchange*>(self_ptr);
    std::string_view line(data, size * n);
    const std::size_t len = line.size();
    if (starts_with_nocase(line, "HTTP/")) {
      std::size_t sp = line.find(' ');
      std::string_view rest = sp == std::string_view::npos ? std::string_view{} : line.substr(sp + 1);
      self->status_ = 0;
      std::from_chars(rest.data(), rest.data() + rest.size(), self->status_);
      self->location_ = false;
      self->content_length_ = 0;
    } else if (trim(line).empty()) {
      if (self->status_ < 200) return len;  // an interim 1xx answer
      // A 3xx with a Location is followed; anything else is the answer.
      self->redirecting_ = self->status_ >= 300 && self->status_ <= 399 && self->location_;
      if (self->redirecting_) return len;
      self->final_status_ = self->status_;
      if (!is_success(self->final_status_)) return 0;  // stop: the body is not read
      if (self->content_length_ > kMaxSearchAnswer) {
        self->too_large_ = true;
        return 0;
      }
      self->body_.reserve(self->content_length_ + simdjson::SIMDJSON_PADDING);
    } else if (starts_with_nocase(line, "location:")) {
      self->location_ = !trim(line.substr(9)).empty();
    } else if (starts_with_nocase(line, "content-length:")) {
      std::string_view v = trim(line.substr(15));
      std::size_t want = 0;
      std::from_chars(v.data(), v.data() + v.size(), want);
      self->content_length_ = want;
    }
    return len;
  }

  static size_t on_body(char* data, size_t size, size_t n, void* self_ptr) {
    auto* self = static_cast<SearchExchange*>(self_ptr);
    std::size_t len = size * n;
    if (self->body_.size() + len > kMaxSearchAnswer) {
      self->too_large_ = true;
      return 0;  // ends the transfer with a write error
    }
    self->body_.append(data, len);
    return len;
  }

  SearchHttpRequest req_;
  SearchDone done_;
  std::unique_ptr<CURL, EasyDeleter> easy_;
  std::unique_ptr<curl_slist, ListDeleter> headers_;
  char errbuf_[CURL_ERROR_SIZE];

  // Loop thread only, from the header and body callbacks.
  long status_ = 0;              // of the response whose headers are coming in
  bool location_ = false;        // that response names a Location
  std::size_t content_length_ = 0;
  bool redirecting_ = false;     // the last complete headers were a redirect
  long final_status_ = 0;        // of the answer that is not followed further
  bool too_large_ = false;
  std::string body_;
};

}  // namespace

std::optional<std::string> send_search_request(NetLoop& loop, SearchHttpRequest request,
                                               SearchDone done) {
  auto x = std::make_unique<SearchExchange>(std::move(request), std::move(done));
  if (auto err = x->build()) return err;
  loop.submit(std::move(x));
  return std::nullopt;
}

}  // namespace quillory
