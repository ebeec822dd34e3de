// One thread that drives every outgoing HTTP transfer of the program.
//
// A transfer is a configured libcurl easy handle plus what to do when it
// ends. Any thread may submit(); the loop adds the handle to its one multi
// handle and waits on all sockets at once, so a pending request (a generation
// can take minutes) holds no worker thread, and any number may be pending.
//
// finished() runs on the loop thread, once, after the handle has left the
// multi handle; the loop destroys the transfer right after. It must be quick:
// heavy work (parsing a large answer) is posted elsewhere. The read and write
// callbacks of the handle also run on the loop thread.
//
// The destructor stops the thread and destroys the transfers still pending
// without calling finished(); their owners' destructors answer whatever they
// hold.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace quillory {

class NetTransfer {
 public:
  virtual ~NetTransfer() = default;
  virtual CURL* handle() = 0;
  virtual void finished(CURLcode code) = 0;
};

class NetLoop {
 public:
  NetLoop();
  ~NetLoop();
  NetLoop(const NetLoop&) = delete;
  NetLoop& operator=(const NetLoop&) = delete;

  void submit(std::unique_ptr<NetTransfer> transfer);

 private:
  void run();
  void add_submitted();
  void finish_done();

  CURLM* multi_;  // constant after construction; used by the loop thread only
                  // (curl_multi_wakeup excepted)
  std::thread thread_;

  std::mutex mu_;
  std::vector<std::unique_ptr<NetTransfer>> submitted_;  // guarded by mu_
  bool stopping_ = false;                                // guarded by mu_

  // Loop thread only: the transfers inside the multi handle.
  std::unordered_map<CURL*, std::unique_ptr<NetTransfer>> running_;
};

}  // namespace quillory
