/*
 * Serves canned HTTP/1.1 answers on loopback for tests. The constructor binds an ephemeral port
 * and starts an accept thread. Each accepted connection gets its own worker thread, which reads
 * requests one at a time, records each one, looks up the answer registered with on() by exact
 * target, and writes that answer in its configured mode. One mutex guards the answer map, the
 * received list, the open sockets, the worker threads and the hold counters, and one condition
 * variable links wait_release, release(), wait_held() and shutdown. The destructor shuts every
 * socket so that blocked reads, accepts and holds wake, then joins all threads.
 */
#include "fake_ollama.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace testing_support {
namespace {

// send may write fewer bytes than asked, hence the loop; MSG_NOSIGNAL turns a write to a closed
// peer into an error return instead of SIGPIPE.
bool send_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Only the numeric code matters to clients, so any unlisted code gets the reason phrase "Status".
std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// content_length is a separate parameter so that a cut answer can announce more bytes than it
// sends; when chunk_size is set, chunked framing is used and the length is not sent.
std::string head_of(const FakeOllama::Answer& a, std::size_t content_length) {
  std::string head = "HTTP/1.1 " + std::to_string(a.status) + " " + reason(a.status) + "\r\n";
  if (!a.content_type.empty()) head += "Content-Type: " + a.content_type + "\r\n";
  for (const auto& [name, value] : a.headers) head += name + ": " + value + "\r\n";
  if (a.chunk_size)
    head += "Transfer-Encoding: chunked\r\n";
  else
    head += "Content-Length: " + std::to_string(content_length) + "\r\n";
  return head + "\r\n";
}

// The body in chunked framing; without the closing chunk when cut.
std::string chunked(const std::string& body, std::size_t size, bool cut) {
  std::string out;
  char len[32];
  // Hex chunk sizes: a 1000-byte body with size 256 gives chunks 100, 100, 100 and e8 (232 bytes).
  for (std::size_t p = 0; p < body.size(); p += size) {
    std::size_t n = std::min(size, body.size() - p);
    std::snprintf(len, sizeof len, "%zx\r\n", n);
    out += len;
    out.append(body, p, n);
    out += "\r\n";
  }
  // The zero-length chunk ends the body; without it the client sees the stream stop partway
  // through.
  if (!cut) out += "0\r\n\r\n";
  return out;
}

std::string body_of(const FakeOllama::Answer& a, bool cut) {
  return a.chunk_size ? chunked(a.body, a.chunk_size, cut) : a.body;
}

// Reads one request; false when the peer closed or sent garbage.
bool read_request(int fd, FakeOllama::Received& r) {
  std::string buf;
  char chunk[65536];
  std::size_t end;
  // Reads until the blank line that ends the head; body bytes that arrived in the same reads stay
  // in rest.
  while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<std::size_t>(n));
  }
  // The head keeps the CRLF of its last header line, so the header loop finds an end for every
  // line.
  std::string head = buf.substr(0, end + 2);
  std::string rest = buf.substr(end + 4);

  std::size_t line_end = head.find("\r\n");
  std::string request_line = head.substr(0, line_end);
  // The method is before the first space and the target lies between the first and last spaces; a
  // line with a single space, or none, is rejected.
  std::size_t sp1 = request_line.find(' '), sp2 = request_line.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) return false;
  r.method = request_line.substr(0, sp1);
  r.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);

  std::size_t length = 0;
  for (std::size_t p = line_end + 2; p < head.size();) {
    std::size_t e = head.find("\r\n", p);
    std::string line = head.substr(p, e - p);
    p = e + 2;
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    // Without Content-Length, length stays 0 and no body is read.
    if (strcasecmp(name.c_str(), "content-length") == 0) length = std::strtoull(value.c_str(), nullptr, 10);
    r.headers.emplace_back(std::move(name), std::move(value));
  }
  while (rest.size() < length) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    rest.append(chunk, static_cast<std::size_t>(n));
  }
  r.body = std::move(rest);
  return true;
}

}  // namespace

std::vector<std::string> FakeOllama::Received::header(const std::string& name) const {
  std::vector<std::string> values;
  for (const auto& [k, v] : headers)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) values.push_back(v);
  return values;
}

FakeOllama::FakeOllama() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname then reads back into port_.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  // A backlog of 512 lets many concurrent test connections queue before accept.
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 512) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("bind/listen");
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

// Order matters. Set stopping_ and shut the live connections under the lock so that blocked recv
// calls and held waits return. Then wake accept by shutting the listener, join the acceptor so
// that no new worker appears, and join the workers outside the lock, because each worker takes mu_
// as it finishes.
FakeOllama::~FakeOllama() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  cv_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);  // wakes accept()
  acceptor_.join();
  {
    std::lock_guard lock(mu_);
    // Taken under the lock but joined after it is released; joining while holding mu_ would
    // deadlock with serve's final lock.
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
  ::close(listen_fd_);
}

std::string FakeOllama::address() const { return "http://127.0.0.1:" + std::to_string(port_); }

// Replaces any earlier answer for the same target. A worker already holding the old shared_ptr
// finishes with that old answer.
void FakeOllama::on(const std::string& target, Answer answer) {
  std::lock_guard lock(mu_);
  answers_[target] = std::make_shared<const Answer>(std::move(answer));
}

// Changing the round wakes every current waiter; a request that arrives later records the new
// round and is held again.
void FakeOllama::release() {
  {
    std::lock_guard lock(mu_);
    ++release_round_;
  }
  cv_.notify_all();
}

// wait_for with a predicate returns the predicate's final value, so false means fewer than n
// requests were held at the timeout.
bool FakeOllama::wait_held(std::size_t n, int timeout_ms) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return held_ >= n; });
}

std::size_t FakeOllama::held() const {
  std::lock_guard lock(mu_);
  return held_;
}

std::vector<FakeOllama::Received> FakeOllama::received() const {
  std::lock_guard lock(mu_);
  return received_;
}

void FakeOllama::accept_loop() {
  for (int connection = 1;; ++connection) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // Accept fails once the destructor shuts the listener, and stopping_ tells that case apart
    // from a passing error, which is retried.
    if (fd < 0) {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      continue;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard lock(mu_);
    // Checked again under the lock so that no worker is added after the destructor has taken the
    // worker list.
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd, connection] { serve(fd, connection); });
  }
}

// Needs mu_ held on entry. It records the current round, counts itself as held, wakes wait_held,
// then sleeps with mu_ released until release() changes the round or shutdown begins.
void FakeOllama::wait_release(std::unique_lock<std::mutex>& lock) {
  unsigned long round = release_round_;
  ++held_;
  cv_.notify_all();
  cv_.wait(lock, [&] { return stopping_ || release_round_ != round; });
  --held_;
}

void FakeOllama::serve(int fd, int connection) {
  // Keep-alive: requests are read until the client closes, so a client that
  // reused connections would show it in Received::connection.
  while (serve_one(fd, connection)) {
  }
  // The fd leaves open_fds_ before it is closed, so the destructor never shuts down a descriptor
  // number that may already be reused.
  std::lock_guard lock(mu_);
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  ::close(fd);
}

// The request is recorded before any answer is written, so received() lists it even while it is
// held or its connection is closed.
bool FakeOllama::serve_one(int fd, int connection) {
  Received r;
  r.connection = connection;
  if (!read_request(fd, r)) return false;
  std::shared_ptr<const Answer> answer;
  {
    std::lock_guard lock(mu_);
    auto it = answers_.find(r.target);
    if (it != answers_.end()) answer = it->second;
    received_.push_back(std::move(r));
  }
  if (!answer) {
    auto missing = std::make_shared<Answer>();
    missing->status = 404;
    missing->body = "404 page not found";
    missing->content_type = "text/plain";
    answer = std::move(missing);
  }
  // The shared_ptr keeps the answer alive for this call even if on() replaces it meanwhile.
  const Answer& a = *answer;
  switch (a.mode) {
    case Mode::Respond:
    case Mode::Hold: {
      // Hold only delays the write; after release it sends the same bytes as Respond.
      if (a.mode == Mode::Hold) {
        std::unique_lock lock(mu_);
        wait_release(lock);
      }
      std::string out = head_of(a, a.body.size());
      out += body_of(a, false);
      return send_all(fd, out.data(), out.size());
    }
    case Mode::Close:
      return false;
    case Mode::HeadersThenClose: {
      // Declares 100 bytes more than it sends, or in chunked mode leaves out the closing chunk,
      // then closes: the client sees a truncated body.
      std::string out = head_of(a, a.body.size() + 100);
      out += body_of(a, true);
      send_all(fd, out.data(), out.size());
      return false;
    }
    case Mode::HeadersThenHold: {
      // The headers promise a body that never comes; after release or shutdown the connection is
      // closed.
      std::string out = head_of(a, a.body.size() + 100);
      send_all(fd, out.data(), out.size());
      std::unique_lock lock(mu_);
      wait_release(lock);
      return false;
    }
  }
  // Reached only for a Mode value outside the listed enumerators.
  return false;
}

}  // namespace testing_support
