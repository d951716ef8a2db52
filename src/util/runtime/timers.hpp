#pragma once
// Sleeping, behind an interface, so that time-driven coroutines can run on virtual time in tests.
#include "util/clock.hpp"
#include "util/runtime/task.hpp"

#include <chrono>
#include <memory>

namespace tembrel::util::runtime {

class Timers {
 public:
  virtual ~Timers() = default;
  virtual const Clock& clock() const = 0;
  // Completes once the clock's monotonic time reaches `deadline`; cancellable (an abandoned
  // sleep in a race completes with operation_aborted).
  virtual Task<void> sleep_until(MonoTime deadline) = 0;
  Task<void> sleep_for(std::chrono::nanoseconds d);
};

// Real sleeping on Asio steady timers; the clock must be the system clock.
class SteadyTimers final : public Timers {
 public:
  explicit SteadyTimers(std::shared_ptr<const Clock> clock = system_clock());
  const Clock& clock() const override { return *clock_; }
  Task<void> sleep_until(MonoTime deadline) override;

 private:
  std::shared_ptr<const Clock> clock_;
};

}  // namespace tembrel::util::runtime
