// The storage lane on a pool of several workers: its tasks run in posting
// order and one at a time even when the first one is the slowest, while
// other tasks of the pool go on beside it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "dispatch/worker_pool.h"

namespace quillory {
namespace {

using namespace std::chrono_literals;

TEST(SerialLane, RunsInPostingOrderOneAtATimeWhileThePoolRunsOthers) {
  WorkerPool pool(4);
  std::mutex mu;
  std::vector<int> order;  // guarded by mu
  std::atomic<int> running{0}, most{0};
  std::atomic<bool> slow_done{false};
  std::promise<void> others_done;
  std::atomic<int> others_left{8};
  std::atomic<int> others_beside_slow{0};
  constexpr int kTasks = 60;
  std::atomic<int> lane_left{kTasks};
  std::promise<void> lane_done;
  {
    SerialLane lane(pool);
    for (int i = 0; i < kTasks; ++i) {
      lane.post([&, i] {
        int now = ++running;
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        // The first task is by far the slowest; the later ones vary a little.
        std::this_thread::sleep_for(i == 0 ? 200ms : std::chrono::microseconds(i % 4 * 300));
        {
          std::lock_guard lock(mu);
          order.push_back(i);
        }
        if (i == 0) slow_done = true;
        --running;
        if (--lane_left == 0) lane_done.set_value();
      });
      // Tasks outside the lane are not held behind it.
      if (i == 0)
        for (int k = 0; k < 8; ++k)
          pool.post([&] {
            if (!slow_done) ++others_beside_slow;
            if (--others_left == 0) others_done.set_value();
          });
    }
    ASSERT_EQ(others_done.get_future().wait_for(10s), std::future_status::ready);
    ASSERT_EQ(lane_done.get_future().wait_for(10s), std::future_status::ready);
  }

  std::vector<int> expected(kTasks);
  for (int i = 0; i < kTasks; ++i) expected[i] = i;
  std::lock_guard lock(mu);
  EXPECT_EQ(order, expected);
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(others_beside_slow.load(), 8);
}

}  // namespace
}  // namespace quillory
