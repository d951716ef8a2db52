#include "timer/day_boundaries.hpp"

#include <gtest/gtest.h>

#include "timer/testing/timer_fixture.hpp"
#include "util/local_time.hpp"
#include "util/log.hpp"
#include "util/testing/scoped_local_zone.hpp"

namespace tembrel::timer::testing {
namespace {

TEST(DayBoundaries, LocalDates) {
  struct Case {
    const char* zone;
    const char* instant;
    const char* date;
  };
  const Case cases[] = {
      {"Etc/GMT-1", "2024-01-10T23:30:00Z", "2024-01-11"},
      {"Etc/GMT+5", "2024-01-10T00:30:00Z", "2024-01-09"},
      {"UTC", "2024-12-31T23:59:59.999Z", "2024-12-31"},
  };
  util::ManualClock clock;
  for (const auto& c : cases) {
    util::ScopedLocalZone zone(c.zone);
    EXPECT_EQ(util::local_date_text(at(c.instant), clock.local_zone()), c.date) << c.zone << " " << c.instant;
  }
}

TEST(DayBoundaries, MidnightOfTheLocalDay) {
  struct Case {
    const char* zone;
    const char* instant;
    const char* midnight;
    const char* warning;
  };
  const Case cases[] = {
      {"Etc/GMT-2", "2024-03-05T12:00:00Z", "2024-03-04T22:00:00Z", nullptr},
      {"Etc/GMT-2", "2024-03-04T22:00:00Z", "2024-03-04T22:00:00Z", nullptr},
      // Cuba springs forward at midnight: the day begins at 01:00.
      {"America/Havana", "2024-03-10T12:00:00Z", "2024-03-10T05:00:00Z", "midnight non-existent"},
      // Cuba falls back at 01:00 to 00:00: midnight happens twice, the earlier counts.
      {"America/Havana", "2024-11-03T12:00:00Z", "2024-11-03T04:00:00Z", nullptr},
      {"Europe/Berlin", "2024-03-31T12:00:00Z", "2024-03-30T23:00:00Z", nullptr},
  };
  util::ManualClock clock;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string{c.zone} + " " + c.instant);
    util::ScopedLocalZone zone(c.zone);
    log::LogCapture logs;
    EXPECT_EQ(datetime_to_rfc3339_secs(midnight_utc_of(at(c.instant), clock.local_zone())), c.midnight);
    if (c.warning)
      EXPECT_TRUE(logs.contains(c.warning));
    else
      EXPECT_TRUE(logs.records().empty());
  }
}

TEST(DayBoundaries, DayKeyAndWeekday) {
  util::ScopedLocalZone zone("UTC");
  const auto utc = util::ManualClock().local_zone();
  EXPECT_EQ(local_day_key(at("2024-12-31T10:00:00Z"), utc), (LocalDayKey{2024, 366}));
  EXPECT_EQ(local_day_key(at("2025-01-01T00:00:00Z"), utc), (LocalDayKey{2025, 1}));
  EXPECT_LT(local_day_key(at("2024-12-31T10:00:00Z"), utc), local_day_key(at("2025-01-01T00:00:00Z"), utc));
  EXPECT_EQ(local_weekday_monday0(at("2024-03-04T10:00:00Z"), utc), 0u);  // Monday
  EXPECT_EQ(local_weekday_monday0(at("2024-03-10T10:00:00Z"), utc), 6u);  // Sunday
}

TEST(DayBoundaries, TextForms) {
  EXPECT_EQ(datetime_to_rfc3339_secs(at("2024-03-05T10:00:00.250Z")), "2024-03-05T10:00:00Z");
  EXPECT_EQ(util::format_utc_display(at("2024-03-05T10:00:00.250Z")), "2024-03-05 10:00:00.250 UTC");
}

}  // namespace
}  // namespace tembrel::timer::testing
