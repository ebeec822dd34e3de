// A stand-in for an Ollama server, for tests and benches; the download
// tests use it as a plain HTTP server.
//
// Listens on 127.0.0.1 at an ephemeral port, one thread per connection,
// connections kept alive. Each path gets a configured answer (404 with a
// text body when none is set); an answer can also be held until release(),
// cut off, or replaced by a closed connection. Every request is recorded as
// it was received. All members may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testing_support {

class FakeOllama {
 public:
  enum class Mode {
    Respond,           // the whole answer at once
    Hold,              // nothing until release(), then the whole answer
    Close,             // close the connection without a byte
    HeadersThenClose,  // the headers and part of the body, then close
    HeadersThenHold,   // the headers, then nothing until release()
  };

  struct Answer {
    int status = 200;
    std::string body;
    std::string content_type = "application/json; charset=utf-8";  // "": no such header
    Mode mode = Mode::Respond;
    std::vector<std::pair<std::string, std::string>> headers = {};  // sent after Content-Type
    // Above 0: the body goes in chunks of this size (Transfer-Encoding:
    // chunked), and HeadersThenClose closes before the last chunk.
    std::size_t chunk_size = 0;
  };

  struct Received {
    std::string method;
    std::string target;  // the request target as sent, e.g. "//api/tags"
    std::vector<std::pair<std::string, std::string>> headers;  // in order, as sent
    std::string body;
    int connection = 0;  // 1 for the first accepted connection, and so on

    // Every value of the header (name compared without case).
    std::vector<std::string> header(const std::string& name) const;
  };

  FakeOllama();
  ~FakeOllama();
  FakeOllama(const FakeOllama&) = delete;
  FakeOllama& operator=(const FakeOllama&) = delete;

  std::string address() const;  // "http://127.0.0.1:<port>"
  int port() const { return port_; }

  void on(const std::string& target, Answer answer);

  // Answers every request held so far; later ones are held again.
  void release();
  // Waits until n requests are held (true) or the wait times out (false).
  bool wait_held(std::size_t n, int timeout_ms = 10000);
  std::size_t held() const;

  std::vector<Received> received() const;

 private:
  void accept_loop();
  void serve(int fd, int connection);
  bool serve_one(int fd, int connection);  // false: close the connection
  void wait_release(std::unique_lock<std::mutex>& lock);

  int listen_fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::shared_ptr<const Answer>> answers_;  // guarded by mu_
  std::vector<Received> received_;                                // guarded by mu_
  std::vector<int> open_fds_;                                     // guarded by mu_
  std::vector<std::thread> workers_;                              // guarded by mu_
  std::size_t held_ = 0;                                          // guarded by mu_
  unsigned long release_round_ = 0;                               // guarded by mu_
  bool stopping_ = false;                                         // guarded by mu_
};

}  // namespace testing_support
