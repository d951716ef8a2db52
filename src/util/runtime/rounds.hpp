#pragma once
// The rounds of a loop, counted as they begin and end, so that another thread can wake the loop
// and wait for a whole round that began after the wake (a round already under way may have
// missed what the waiter wants done).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace tembrel::util::runtime {

class Rounds {
 public:
  void began();
  void ended();
  // Runs `wake`, then waits up to `limit` for a round that began after it to end. Blocks the
  // caller: never call it on a runtime worker. True when such a round ended in time.
  bool wake_and_wait(const std::function<void()>& wake, std::chrono::nanoseconds limit);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t began_ = 0;
  std::uint64_t ended_ = 0;
};

}  // namespace tembrel::util::runtime
