#pragma once
#include <chrono>
#include <mutex>

#include "util/clock.hpp"

namespace tembrel::util {

// A clock that only moves when a test moves it. All readings advance together.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(UtcTime start = UtcTime{std::chrono::seconds{1'700'000'000}});
  UtcTime now_utc() const override;
  MonoTime now_mono() const override;
  BootTime now_boot() const override;

  void advance(std::chrono::nanoseconds d);
  // Sets the wall clock only (as when the user changes the system time); monotonic and boot
  // time stay.
  void set_utc(UtcTime t);
  // The machine sleeps for `d`: the wall clock and boot time move on, monotonic time stands.
  void suspend(std::chrono::nanoseconds d);

 private:
  mutable std::mutex mu_;
  UtcTime utc_;
  MonoTime mono_;
  BootTime boot_;
};

}  // namespace tembrel::util
