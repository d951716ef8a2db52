#include "timer/day_boundaries.hpp"

#include <date/date.h>

#include "timer/log_targets.hpp"
#include "util/local_time.hpp"
#include "util/log.hpp"
#include "util/time_text.hpp"

namespace tembrel::timer {

LocalDayKey local_day_key(util::UtcTime t, const util::Zone& zone) {
  const auto day = util::local_date_of(t, zone);
  const date::year_month_day ymd{day};
  const auto jan1 = date::local_days{ymd.year() / date::January / 1};
  return {static_cast<std::int32_t>(int(ymd.year())), static_cast<std::uint32_t>((day - jan1).count() + 1)};
}

std::string datetime_to_rfc3339_secs(util::UtcTime t) { return util::format_rfc3339_secs(t); }

util::UtcTime midnight_utc_of(util::UtcTime t, const util::Zone& zone) {
  const auto day = util::local_date_of(t, zone);
  auto at = [&](std::chrono::hours h) { return util::resolve_local(date::local_seconds{day} + h, zone); };
  const auto zero = at(std::chrono::hours{0});
  if (zero.kind != util::LocalResolution::Kind::Nonexistent) return zero.earliest;
  const auto one = at(std::chrono::hours{1});
  if (one.kind != util::LocalResolution::Kind::Nonexistent) {
    log::warn(kActorTarget,
              "[timer] midnight_utc_of: midnight non-existent (DST spring-forward), using 01:00 local as chunk boundary");
    return one.earliest;
  }
  log::error(kActorTarget,
             "[timer] midnight_utc_of: could not resolve local midnight or 01:00 for {}, using current time as chunk "
             "boundary",
             util::format_date(date::year_month_day{date::sys_days{day.time_since_epoch()}}));
  return t;
}

unsigned local_weekday_monday0(util::UtcTime t, const util::Zone& zone) {
  const date::weekday wd{util::local_date_of(t, zone)};
  return (wd.c_encoding() + 6) % 7;
}

}  // namespace tembrel::timer
