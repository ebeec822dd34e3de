// A fixed pool of worker threads running queued tasks, and a first-in
// first-out lane on top of it.
//
// WorkerPool: any thread may post(); tasks start in posting order but run
// concurrently, one per worker. The destructor finishes the queued tasks and
// joins the workers.
//
// SerialLane: tasks posted to one lane run one after another, in posting
// order, on the pool's workers, never two at once. The storage commands use
// one lane so that saves are applied in the order the page sent them. The
// lane must not outlive its pool; its destructor waits for a running drain.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quillory {

using Task = std::function<void()>;

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t workers = 0);  // 0: one per core
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void post(Task task);
  std::size_t size() const { return threads_.size(); }

 private:
  void run();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Task> queue_;  // guarded by mu_
  bool stopping_ = false;   // guarded by mu_
  std::vector<std::thread> threads_;
};

class SerialLane {
 public:
  explicit SerialLane(WorkerPool& pool) : pool_(pool) {}
  ~SerialLane();
  SerialLane(const SerialLane&) = delete;
  SerialLane& operator=(const SerialLane&) = delete;

  void post(Task task);

 private:
  void drain();

  WorkerPool& pool_;
  std::mutex mu_;
  std::deque<Task> queue_;  // guarded by mu_
  bool running_ = false;    // a drain is posted or running; guarded by mu_
  std::condition_variable idle_;
};

}  // namespace quillory
