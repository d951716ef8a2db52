#include "util/clock.hpp"

#include "util/local_time.hpp"

#include <time.h>

#include <stdexcept>
#include <string>

namespace tembrel::util {

Clock::Clock() : local_zone_(std::make_unique<LocalZone>()) {}
Clock::~Clock() = default;

Zone Clock::local_zone() const { return local_zone_->current(); }

UtcTime SystemClock::now_utc() const {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

MonoTime SystemClock::now_mono() const { return std::chrono::steady_clock::now(); }

BootTime SystemClock::now_boot() const {
  timespec ts{};
  // CLOCK_BOOTTIME exists on every kernel this program runs on. Should it fail, the wall clock
  // stands in: every gap is then taken for a suspend, never a sleep for work.
  if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return BootTime{now_utc().time_since_epoch()};
  return BootTime{std::chrono::seconds{ts.tv_sec} + std::chrono::nanoseconds{ts.tv_nsec}};
}

std::shared_ptr<const Clock> required_clock(std::shared_ptr<const Clock> clock, std::string_view who) {
  if (!clock) throw std::logic_error(std::string(who) + " was given no clock");
  return clock;
}

std::shared_ptr<const Clock> system_clock() { return std::make_shared<const SystemClock>(); }

}  // namespace tembrel::util
