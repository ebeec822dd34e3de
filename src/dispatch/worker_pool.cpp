/*
 * Worker threads sleep on cv_ until a task is queued or the pool is stopping. They pop tasks in
 * FIFO order and run them outside the lock. A SerialLane keeps its own queue and posts at most one
 * drain task to the pool at a time. That drain runs the lane's tasks one by one until the queue is
 * empty, which gives ordering without a dedicated thread.
 */
#include "dispatch/worker_pool.h"

#include <utility>

namespace quillory {

WorkerPool::WorkerPool(std::size_t workers) {
  // hardware_concurrency may return 0 when the core count is unknown, hence the fallback to one
  // thread.
  if (workers == 0) workers = std::thread::hardware_concurrency();
  if (workers == 0) workers = 1;
  threads_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::post(Task task) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(task));
  }
  cv_.notify_one();
}

void WorkerPool::run() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // A stopping pool keeps running its queued tasks and returns only once the queue is empty,
      // so the destructor's join waits for every posted task.
      if (queue_.empty()) return;  // stopping and nothing left
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

SerialLane::~SerialLane() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] { return !running_; });
}

void SerialLane::post(Task task) {
  bool start = false;
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(task));
    // exchange returns the old flag, so only the post that turns it from false to true posts a
    // drain. This keeps at most one drain per lane.
    start = !std::exchange(running_, true);
  }
  if (start) pool_.post([this] { drain(); });
}

void SerialLane::drain() {
  for (;;) {
    Task task;
    {
      std::lock_guard lock(mu_);
      if (queue_.empty()) {
        // The flag is cleared under the same lock as the empty check, so a post arriving just
        // after this sees false and starts a new drain; no task is stranded.
        running_ = false;
        idle_.notify_all();
        return;
      }
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

}  // namespace quillory
