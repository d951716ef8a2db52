#pragma once
// Local calendar rules through the system time-zone database (date/tz).
// "Local" is the process's zone: the TZ variable when it names a zone, else /etc/localtime,
// unless a test has set another one with ScopedLocalZone.
#include <date/date.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "util/clock.hpp"

namespace date {
class time_zone;
}

namespace tembrel::util {

using LocalSeconds = date::local_seconds;

// The zone in force; falls back to UTC when nothing can be determined.
const date::time_zone& local_zone();

// Looks a zone up by IANA name ("Europe/Berlin"); nullptr when unknown.
const date::time_zone* find_zone(std::string_view name);

// While it lives, local_zone() is the named zone, and so is the C library's local time (TZ is
// set and tzset() called, so SQLite's 'localtime' agrees). For tests: process-wide, create and
// destroy it while no other thread reads the local zone. An unknown name throws std::runtime_error.
class ScopedLocalZone {
 public:
  explicit ScopedLocalZone(std::string_view name);
  ~ScopedLocalZone();
  ScopedLocalZone(const ScopedLocalZone&) = delete;
  ScopedLocalZone& operator=(const ScopedLocalZone&) = delete;

 private:
  const date::time_zone* previous_;
  std::optional<std::string> previous_tz_;
};

// UTC offset of the zone at t, in seconds.
int utc_offset_secs(UtcTime t, const date::time_zone& zone = local_zone());

// Local calendar date of an instant.
date::local_days local_date_of(UtcTime t, const date::time_zone& zone = local_zone());

// Whole seconds in local time with the zone's offset at t, "Z" when it is zero:
// "2024-03-05T11:00:00+01:00".
std::string format_rfc3339_local(UtcTime t, const date::time_zone& zone = local_zone());

// "%Y-%m-%d" of the local date of t.
std::string local_date_text(UtcTime t, const date::time_zone& zone = local_zone());

// The instants at which the local clock shows `local`: none (in a gap), one, or two
// (in an overlap; `earliest` comes first). Candidates outside the representable range count as none.
struct LocalResolution {
  enum class Kind { Unique, Ambiguous, Nonexistent };
  Kind kind = Kind::Nonexistent;
  UtcTime earliest{};
  UtcTime latest{};
};
LocalResolution resolve_local(LocalSeconds local, const date::time_zone& zone = local_zone());

// The earliest instant at which local day `day` shows 00:00:00; nullopt when midnight falls
// into a gap.
std::optional<UtcTime> local_midnight(date::local_days day, const date::time_zone& zone = local_zone());

}  // namespace tembrel::util
