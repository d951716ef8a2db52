#pragma once
// How far the timer's time line runs ahead of the wall clock (negative: behind it). The timer
// keeps it: a step of the wall clock during a session moves the session's line off the wall clock
// until the clock is put right. Whoever else stamps the session's rows (application usage,
// screenshots) reads it, so that their times lie on the line the session's slots are stored on.
#include <atomic>
#include <chrono>
#include <cstdint>

#include "util/clock.hpp"

namespace tembrel::util {

class WallOffset {
 public:
  std::chrono::nanoseconds get() const { return std::chrono::nanoseconds{ns_.load(std::memory_order_relaxed)}; }
  void set(std::chrono::nanoseconds d) { ns_.store(d.count(), std::memory_order_relaxed); }

 private:
  std::atomic<std::int64_t> ns_{0};
};

// The time on the timer's line now: the wall clock moved by `offset` (none: the wall clock).
inline UtcTime line_now(const Clock& clock, const WallOffset* offset) {
  return clock.now_utc() + (offset ? offset->get() : std::chrono::nanoseconds{0});
}

}  // namespace tembrel::util
