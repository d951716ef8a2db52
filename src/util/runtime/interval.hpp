#pragma once
// A periodic tick: the first tick completes at once, later ones every `period` on the grid
// started at construction; ticks missed while the owner was busy are skipped, not bunched.
#include "util/clock.hpp"
#include "util/runtime/task.hpp"

#include <chrono>

namespace tembrel::util::runtime {

class Timers;

class Interval {
 public:
  Interval(Timers& timers, std::chrono::nanoseconds period);

  // Waits for the next tick; returns its scheduled time. Cancellable.
  Task<MonoTime> tick();
  // Restarts the grid: the next tick falls one period from now.
  void reset();
  // Moves a tick that is already due to the first grid point still ahead, as if the owner had
  // been busy through it: for an owner that parked while it had nothing to do and now goes on
  // on the grid it had.
  void skip_missed();
  MonoTime next_deadline() const { return next_; }
  std::chrono::nanoseconds period() const { return period_; }

 private:
  Timers* timers_;
  std::chrono::nanoseconds period_;
  MonoTime next_;
};

}  // namespace tembrel::util::runtime
