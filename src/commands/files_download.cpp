// download_file: one GET on the network loop, its body streamed into a
// file in the Downloads folder.
//
// Redirects are followed over http and https only; only the final answer's
// status and Content-Type count. The body of a failed answer is not read.
// Body bytes are written on the loop thread as they arrive (into the page
// cache, which is quick); the flush and rename at the end run on a worker.
#include <curl/curl.h>
#include <strings.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/console.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "commands/files.h"
#include "commands/files_http_status.h"
#include "commands/files_paths.h"
#include "commands/files_replace.h"
#include "commands/files_url.h"
#include "dispatch/net_loop.h"
#include "dispatch/worker_pool.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;

// libcurl has no "never" for the connect phase (0 means its 300 s default).
constexpr long kNoConnectTimeoutMs = 100L * 365 * 24 * 3600 * 1000;
constexpr long kMaxRedirects = 10;  // a redirect loop must end
constexpr long kReceiveBuffer = 512 * 1024;

bool ends_with_zip(std::string_view name) { return name.size() >= 4 && name.substr(name.size() - 4) == ".zip"; }

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// A header value as text: anything but visible ASCII, blanks and tabs makes
// it count as empty.
std::string header_text(std::string_view v) {
  for (unsigned char c : v)
    if (!(c == '\t' || (c >= 0x20 && c < 0x7F))) return {};
  return std::string(v);
}

// The Downloads folder, else HOME's "Downloads", else "Downloads" in the
// current folder.
fs::path download_folder() {
  if (auto d = downloads_dir()) return *d;
  if (const char* home = std::getenv("HOME")) return fs::path(home) / "Downloads";
  return "Downloads";
}

// libcurl follows every 3xx answer that names a Location.
bool is_followed(long status) { return status >= 300 && status <= 399; }

struct Plan {
  std::string url;
  fs::path folder;
  std::string name;  // the final name
  fs::path file;     // folder / name
};

class Download final : public NetTransfer {
 public:
  Download(Plan plan, shell::Reply reply, WorkerPool* pool)
      : plan_(std::move(plan)), reply_(std::move(reply)), pool_(pool) {
    errbuf_[0] = '\0';
  }

  // The client's error text when the request cannot be built.
  std::optional<std::string> build() {
    easy_.reset(curl_easy_init());
    if (!easy_) return std::string("Failed to build the HTTP client");
    // Refuse what libcurl would repair or cut short: a URL without a scheme
    // (it would guess one) or with a NUL byte.
    if (plan_.url.find('\0') != std::string::npos) return std::string(curl_easy_strerror(CURLE_URL_MALFORMAT));
    {
      std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
      if (!u) return std::string(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
      CURLUcode uc = curl_url_set(u.get(), CURLUPART_URL, plan_.url.c_str(), 0);
      if (uc != CURLUE_OK) return std::string(curl_url_strerror(uc));
    }
    CURL* e = easy_.get();
    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption opt, auto value) {
      if (rc == CURLE_OK) rc = curl_easy_setopt(e, opt, value);
    };
    set(CURLOPT_URL, plan_.url.c_str());
    set(CURLOPT_ERRORBUFFER, errbuf_);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, kMaxRedirects);
    // A proxy tunnel's own "200 Connection established" is not the answer.
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_CONNECTTIMEOUT_MS, kNoConnectTimeoutMs);
    // A client per call: no connection taken from or left to other calls.
    set(CURLOPT_FRESH_CONNECT, 1L);
    set(CURLOPT_FORBID_REUSE, 1L);
    set(CURLOPT_BUFFERSIZE, kReceiveBuffer);
    set(CURLOPT_HEADERFUNCTION, &Download::on_header);
    set(CURLOPT_HEADERDATA, this);
    set(CURLOPT_WRITEFUNCTION, &Download::on_body);
    set(CURLOPT_WRITEDATA, this);
    if (rc != CURLE_OK) return std::string(curl_easy_strerror(rc));
    return std::nullopt;
  }

  // Answers a request that could not be built.
  void fail(const std::string& why) { reply_.err("Failed to download file: " + valid_utf8(why)); }

  CURL* handle() override { return easy_.get(); }

  void finished(CURLcode code) override {
    if (failure_) return reply_.err(std::move(*failure_));
    if (code != CURLE_OK) {
      std::string why = valid_utf8(errbuf_[0] ? errbuf_ : curl_easy_strerror(code));
      // Before the final answer's headers the request failed; after them
      // the body did.
      return reply_.err((answered_ ? "Failed to read file contents: " : "Failed to download file: ") + why);
    }
    if (!file_ && !start_file()) return reply_.err(std::move(*failure_));
    // Flush and rename on a worker: fsync can take a while, and the loop
    // thread serves every other transfer.
    auto finish = [file = std::move(*file_), path = plan_.file, reply = std::move(reply_)]() mutable {
      if (auto done = file.commit(); !done.ok()) return reply.err("Failed to write file: " + done.error());
      console::out("File downloaded successfully to: " + path.string());
      reply.ok("null");
    };
    file_.reset();
    if (pool_)
      pool_->post([f = std::make_shared<decltype(finish)>(std::move(finish))] { (*f)(); });
    else
      finish();
  }

 private:
  // The final answer's headers are in: check its status, apply the ZIP
  // rule to its type, open the file. False (failure_ set) ends the transfer.
  bool start_file() {
    if (status_ < 200 || status_ > 299) {
      failure_ = "Download failed with status: " + status_text(status_);
      return false;
    }
    if (content_type_) {
      console::out("Content type of download: " + *content_type_);
      if (content_type_->find("application/zip") != std::string::npos && !ends_with_zip(plan_.name)) {
        plan_.name += ".zip";
        plan_.file = plan_.folder / plan_.name;
        console::out("Detected ZIP file, renamed to: " + plan_.file.string());
      }
    }
    auto file = ReplacingFile::create(plan_.file);
    if (!file.ok()) {
      failure_ = "Failed to write file: " + file.error();
      return false;
    }
    file_.emplace(std::move(file.value()));
    return true;
  }

  static size_t on_header(char* data, size_t size, size_t n, void* self_ptr) {
    auto* self = static_cast<Download*>(self_ptr);
    std::string_view line(data, size * n);
    if (starts_with_nocase(line, "HTTP/")) {
      // A new answer (an interim one, or the next after a redirect).
      auto sp = line.find(' ');
      std::string_view rest = sp == std::string_view::npos ? std::string_view{} : line.substr(sp + 1);
      self->status_ = 0;
      std::from_chars(rest.data(), rest.data() + rest.size(), self->status_);
      self->content_type_.reset();
      self->location_ = false;
    } else if (trim(line).empty()) {
      bool interim = self->status_ < 200;
      bool redirect = is_followed(self->status_) && self->location_;
      // Trailers of a chunked body end with a blank line too: once only.
      if (!interim && !redirect && !self->answered_) {
        self->answered_ = true;
        if (!self->start_file()) return 0;  // ends the transfer; failure_ says why
      }
    } else if (starts_with_nocase(line, "content-type:")) {
      if (!self->content_type_) self->content_type_ = header_text(trim(line.substr(13)));
    } else if (starts_with_nocase(line, "location:")) {
      self->location_ = !trim(line.substr(9)).empty();
    }
    return size * n;
  }

  static size_t on_body(char* data, size_t size, size_t n, void* self_ptr) {
    auto* self = static_cast<Download*>(self_ptr);
    // libcurl skips the bodies of answers it follows, so this is the final one.
    if (!self->file_) return 0;
    if (auto w = self->file_->write(std::string_view(data, size * n)); !w.ok()) {
      self->failure_ = "Failed to write file: " + w.error();
      return 0;
    }
    return size * n;
  }

  struct EasyDeleter {
    void operator()(CURL* e) const { curl_easy_cleanup(e); }
  };

  Plan plan_;
  shell::Reply reply_;
  WorkerPool* pool_;
  std::unique_ptr<CURL, EasyDeleter> easy_;
  char errbuf_[CURL_ERROR_SIZE];

  // Loop thread only, once submitted.
  long status_ = 0;
  std::optional<std::string> content_type_;  // of the current answer
  bool location_ = false;                    // the current answer names one
  bool answered_ = false;                    // the final answer's headers are in
  std::optional<ReplacingFile> file_;
  std::optional<std::string> failure_;  // the error text, once decided
};

void download_file(Services& s, const Args& a, shell::Reply reply) {
  std::string_view url = a.text(0);
  std::string_view filename = a.text(1);
  if (auto bad = nul_refusal("file name", filename)) return reply.err(*bad);
  Plan plan{std::string(url), download_folder(), std::string(filename), {}};
  if (auto bad = relative_refusal("file name", filename)) return reply.err(*bad);
  if (!ends_with_zip(plan.name) &&
      (url.find("/zip") != std::string_view::npos || url.find("application/zip") != std::string_view::npos))
    plan.name += ".zip";
  plan.file = plan.folder / plan.name;

  console::out("Download requested from: " + url_for_display(url));
  console::out("Saving to: " + plan.file.string());
  console::out("Using filename: " + plan.name);

  if (!s.net) return reply.err("Failed to download file: the network loop is not running");
  auto transfer = std::make_unique<Download>(std::move(plan), std::move(reply), s.pool);
  if (auto bad = transfer->build()) return transfer->fail(*bad);
  s.net->submit(std::move(transfer));
}

}  // namespace

std::vector<Command> download_commands() {
  return {
      {"download_file", Runs::Task, {{"url", ArgType::Text}, {"filename", ArgType::Text}}, download_file,
       true},
  };
}

}  // namespace quillory
