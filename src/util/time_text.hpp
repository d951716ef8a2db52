#pragma once
// Text forms of instants and dates. All instant texts are UTC.
#include <date/date.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "util/clock.hpp"

namespace tembrel::util {

// Whole seconds with "Z": "2024-03-05T10:00:00Z". The fraction is dropped, never rounded.
std::string format_rfc3339_secs(UtcTime t);

// "+00:00" form with the fewest of 0, 3, 6 or 9 fraction digits that are exact:
// "2024-03-05T10:00:00+00:00", "2024-03-05T10:00:00.250+00:00", "...00.000001+00:00".
std::string format_rfc3339_offset(UtcTime t);

// Local time with its offset, "Z" when the offset is zero: "2024-03-05T11:00:00+01:00".
// Whole seconds; offset_secs is the zone's offset at t.
std::string format_rfc3339_local_secs(UtcTime t, int offset_secs);

// Display form: "2024-03-05 10:00:00 UTC", "2024-03-05 10:00:00.250 UTC" (fraction digits as above).
std::string format_utc_display(UtcTime t);

// "%Y-%m-%d": four-digit year, two-digit month and day.
std::string format_date(date::year_month_day d);
std::string format_date(date::sys_days d);

struct TimeTextError {
  std::string input;
  std::string message() const;  // "invalid time text `...`" / "invalid date text `...`"
  bool is_date = false;
};

// RFC 3339 date-time with "Z"/"z" or any "+hh:mm"/"-hh:mm" offset and an optional fraction
// (digits past nanoseconds are dropped; the separator may be "T", "t" or a space). Field ranges
// are checked, leap seconds are refused, and so are instants outside years 1678..2261.
std::expected<UtcTime, TimeTextError> parse_rfc3339(std::string_view text);

// "%Y-%m-%d" exactly (four-digit year, two-digit month and day, a real calendar date).
std::expected<date::year_month_day, TimeTextError> parse_date(std::string_view text);

}  // namespace tembrel::util
