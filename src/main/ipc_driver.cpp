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

#include "main/request_line.h"
#include "main/startup.h"

namespace {

using namespace quillory;

class AnswerSink {
 public:
  void write(const std::string& id, const shell::Answer& a) {
    std::string line = answer_line(id, a);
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
    pending.add();
    bool served = serve_request_line(*dispatch, line, [&sink, &pending](const std::string& id, shell::Answer a) {
      sink.write(id, a);
      pending.done();
    });
    if (!served) pending.done();
  }
  pending.wait_all();
  pool.reset();  // finishes every task before the dispatch goes
  dispatch.reset();
  return 0;
}
