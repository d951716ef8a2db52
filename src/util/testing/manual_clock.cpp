#include "util/testing/manual_clock.hpp"

namespace tembrel::util {

ManualClock::ManualClock(UtcTime start)
    : utc_(start), mono_(MonoTime{std::chrono::hours{1}}), boot_(BootTime{std::chrono::hours{1}}) {}

UtcTime ManualClock::now_utc() const {
  std::lock_guard lock(mu_);
  return utc_;
}

MonoTime ManualClock::now_mono() const {
  std::lock_guard lock(mu_);
  return mono_;
}

BootTime ManualClock::now_boot() const {
  std::lock_guard lock(mu_);
  return boot_;
}

void ManualClock::advance(std::chrono::nanoseconds d) {
  std::lock_guard lock(mu_);
  utc_ += d;
  mono_ += d;
  boot_ += d;
}

void ManualClock::suspend(std::chrono::nanoseconds d) {
  std::lock_guard lock(mu_);
  utc_ += d;
  boot_ += d;
}

void ManualClock::set_utc(UtcTime t) {
  std::lock_guard lock(mu_);
  utc_ = t;
}

}  // namespace tembrel::util
