#pragma once
// Local calendar days as the timer counts them, and the text forms of stored instants.
#include <cstdint>
#include <string>

#include "util/clock.hpp"

namespace tembrel::timer {

// (year, day of the year) of a local date; compared for day changes.
struct LocalDayKey {
  std::int32_t year = 0;
  std::uint32_t day_of_year = 0;
  friend auto operator<=>(const LocalDayKey&, const LocalDayKey&) = default;
};

// The key of the local date of `t` in `zone` (the clock's local zone).
LocalDayKey local_day_key(util::UtcTime t, const util::Zone& zone);

// "2024-03-05T10:00:00Z": whole seconds, fraction dropped.
std::string datetime_to_rfc3339_secs(util::UtcTime t);

// The UTC instant at which the local day of `t` began: local 00:00 (the earlier one when the
// clock shows it twice); when midnight does not exist, local 01:00 with a warning; when neither
// exists, `t` itself with an error line. Never fails.
util::UtcTime midnight_utc_of(util::UtcTime t, const util::Zone& zone);

// Local weekday of `t`, Monday 0 to Sunday 6.
unsigned local_weekday_monday0(util::UtcTime t, const util::Zone& zone);

}  // namespace tembrel::timer
