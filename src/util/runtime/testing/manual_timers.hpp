#pragma once
#include <cstddef>
#include <memory>
#include <optional>

#include "util/runtime/task.hpp"
#include "util/runtime/timers.hpp"
#include "util/testing/manual_clock.hpp"

namespace tembrel::util::runtime {

// Sleepers wait until a test moves the ManualClock and calls fire_due(). VirtualRuntime
// (virtual_runtime.hpp) does both in order, so tests normally use it instead.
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
