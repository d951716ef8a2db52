#include "util/runtime/rounds.hpp"

namespace tembrel::util::runtime {

void Rounds::began() {
  std::lock_guard lock(mu_);
  ++began_;
}

void Rounds::ended() {
  {
    std::lock_guard lock(mu_);
    ++ended_;
  }
  cv_.notify_all();
}

bool Rounds::wake_and_wait(const std::function<void()>& wake, std::chrono::nanoseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(mu_);
  // Every round begun so far (the one under way included) ends at or before this count.
  const std::uint64_t wanted = began_ + 1;
  lock.unlock();
  if (wake) wake();
  lock.lock();
  return cv_.wait_until(lock, deadline, [&] { return ended_ >= wanted; });
}

}  // namespace tembrel::util::runtime
