#pragma once
// Sleeping, behind an interface, so that time-driven coroutines can run on virtual time in tests.
#include "util/clock.hpp"
#include "util/runtime/task.hpp"

#include <chrono>
#include <memory>
#include <optional>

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

// Sleepers wait until a test moves the ManualClock and calls fire_due(). VirtualRuntime
// (test_runtime.hpp) does both in order, so tests normally use it instead.
class ManualTimers final : public Timers {
 public:
  explicit ManualTimers(std::shared_ptr<ManualClock> clock);
  ~ManualTimers() override;
  const Clock& clock() const override { return *clock_; }
  ManualClock& manual_clock() const { return *clock_; }
  Task<void> sleep_until(MonoTime deadline) override;

  // Wakes every sleeper whose deadline is at or before the clock's time; returns how many.
  std::size_t fire_due();
  // The earliest pending deadline, if any sleeper waits.
  std::optional<MonoTime> next_deadline() const;
  std::size_t sleepers() const;

 private:
  struct State;
  std::shared_ptr<ManualClock> clock_;
  std::shared_ptr<State> state_;
};

}  // namespace tembrel::util::runtime
