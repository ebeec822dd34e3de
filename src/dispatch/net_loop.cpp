#include "dispatch/net_loop.h"

#include "base/console.h"

namespace quillory {
namespace {

// curl_multi_poll returns at once when woken; this only bounds how long a
// missed wake-up could delay a new transfer.
constexpr int kPollMs = 1000;

}  // namespace

NetLoop::NetLoop() {
  // Thread-safe since 7.84; done here so no transfer races the first call.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  multi_ = curl_multi_init();
  if (!multi_) console::fatal("Failed to start the network loop");
  thread_ = std::thread([this] { run(); });
}

NetLoop::~NetLoop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  curl_multi_wakeup(multi_);
  thread_.join();
  for (auto& [easy, t] : running_) curl_multi_remove_handle(multi_, easy);
  running_.clear();
  submitted_.clear();
  curl_multi_cleanup(multi_);
}

void NetLoop::submit(std::unique_ptr<NetTransfer> transfer) {
  {
    std::lock_guard lock(mu_);
    submitted_.push_back(std::move(transfer));
  }
  curl_multi_wakeup(multi_);
}

void NetLoop::run() {
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
    }
    add_submitted();
    int still_running = 0;
    curl_multi_perform(multi_, &still_running);
    finish_done();
    curl_multi_poll(multi_, nullptr, 0, kPollMs, nullptr);
  }
}

void NetLoop::add_submitted() {
  std::vector<std::unique_ptr<NetTransfer>> batch;
  {
    std::lock_guard lock(mu_);
    batch.swap(submitted_);
  }
  for (auto& t : batch) {
    CURL* easy = t->handle();
    CURLMcode rc = curl_multi_add_handle(multi_, easy);
    if (rc != CURLM_OK) {
      // Only on exhausted memory or a handle misuse; the owner reports it.
      t->finished(CURLE_OUT_OF_MEMORY);
      continue;
    }
    running_.emplace(easy, std::move(t));
  }
}

void NetLoop::finish_done() {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    CURL* easy = msg->easy_handle;
    CURLcode code = msg->data.result;  // msg is invalid after the removal
    curl_multi_remove_handle(multi_, easy);
    auto it = running_.find(easy);
    if (it == running_.end()) continue;
    std::unique_ptr<NetTransfer> t = std::move(it->second);
    running_.erase(it);
    t->finished(code);
  }
}

}  // namespace quillory
