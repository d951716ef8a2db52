#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tembrel::util {

// While it lives, TZ names the zone (or POSIX rule), so that is local time for every clock and
// for the C library (tzset() is called, so SQLite's 'localtime' agrees). Process-wide: create and
// destroy it while no other thread reads the local zone. An unknown name throws
// std::runtime_error.
class ScopedLocalZone {
 public:
  explicit ScopedLocalZone(std::string_view name);
  ~ScopedLocalZone();
  ScopedLocalZone(const ScopedLocalZone&) = delete;
  ScopedLocalZone& operator=(const ScopedLocalZone&) = delete;

 private:
  std::optional<std::string> previous_tz_;
};

}  // namespace tembrel::util
