#pragma once
#include <atomic>
#include <chrono>
#include <memory>
#include <string_view>

namespace tembrel::util {

// UTC wall-clock time with nanoseconds.
using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;
// Monotonic time; only differences mean anything.
using MonoTime = std::chrono::steady_clock::time_point;

// Time since boot with the machine's suspends counted in (the monotonic clock stops while
// suspended, and neither moves when the wall clock is set). Only differences mean anything.
struct BootClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<BootClock>;
  static constexpr bool is_steady = true;
};
using BootTime = BootClock::time_point;

class Zone;
class LocalZone;

// The one source of the current time and of the zone local time is in. Nothing else asks the
// system for them, so that time-driven logic can be tested with a ManualClock.
class Clock {
 public:
  Clock();
  virtual ~Clock();
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;

  virtual UtcTime now_utc() const = 0;
  virtual MonoTime now_mono() const = 0;
  // Tells a suspend of the machine (it moves with the wall clock) from the wall clock being set
  // (it does not move).
  virtual BootTime now_boot() const = 0;

  // The zone local time is in now, as the C library reads it (see LocalZone); the clock keeps
  // what the look-up remembers, so the program reads local time through its one clock.
  Zone local_zone() const;

 private:
  std::unique_ptr<LocalZone> local_zone_;
};

class SystemClock final : public Clock {
 public:
  UtcTime now_utc() const override;
  MonoTime now_mono() const override;
  BootTime now_boot() const override;
};

// A new system clock (each keeps its own look at the local zone; the program makes one at start).
std::shared_ptr<const Clock> system_clock();

// `clock`, or std::logic_error naming `who`: a component that was handed no clock is a wiring
// fault, never a reason to read the system's time.
std::shared_ptr<const Clock> required_clock(std::shared_ptr<const Clock> clock, std::string_view who);

}  // namespace tembrel::util
