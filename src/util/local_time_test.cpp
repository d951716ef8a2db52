#include "util/local_time.hpp"

#include <date/tz.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "tests/support/temp_dir.hpp"

#include "util/testing/scoped_local_zone.hpp"
#include "util/time_text.hpp"

namespace tembrel::util {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

UtcTime parse(const char* text) {
  auto r = parse_rfc3339(text);
  EXPECT_TRUE(r) << text;
  return r.value_or(UtcTime{});
}

TEST(LocalTime, LocalDateOfAnInstant) {
  LocalZone local;
  struct Case {
    const char* zone;
    const char* instant;
    const char* date;
    int offset;
  };
  const Case cases[] = {
      {"Europe/Berlin", "2024-01-10T23:30:00Z", "2024-01-11", 3600},
      {"America/New_York", "2024-01-11T00:30:00Z", "2024-01-10", -5 * 3600},
      {"America/New_York", "2024-07-11T03:59:59Z", "2024-07-10", -4 * 3600},
      {"America/New_York", "2024-07-11T04:00:00Z", "2024-07-11", -4 * 3600},
      {"Asia/Kolkata", "2024-03-05T18:29:59Z", "2024-03-05", 5 * 3600 + 1800},
      {"Asia/Kolkata", "2024-03-05T18:30:00Z", "2024-03-06", 5 * 3600 + 1800},
      {"Australia/Lord_Howe", "2024-01-10T13:00:00Z", "2024-01-11", 11 * 3600},
      {"Australia/Lord_Howe", "2024-07-10T13:00:00Z", "2024-07-10", 10 * 3600 + 1800},
      {"Etc/UTC", "2024-03-05T23:59:59.999Z", "2024-03-05", 0},
  };
  for (const auto& c : cases) {
    ScopedLocalZone zone(c.zone);
    EXPECT_EQ(local_date_text(parse(c.instant), local.current()), c.date) << c.zone << " " << c.instant;
    EXPECT_EQ(utc_offset_secs(parse(c.instant), local.current()), c.offset) << c.zone << " " << c.instant;
  }
}

TEST(LocalTime, MidnightOnOrdinaryGapAndOverlapDays) {
  LocalZone local;
  using Kind = LocalResolution::Kind;
  struct Case {
    const char* zone;
    date::year_month_day day;
    std::optional<const char*> midnight;  // nullopt: midnight does not exist that day
  };
  const Case cases[] = {
      {"Europe/Berlin", date::year{2024} / 3 / 5, "2024-03-04T23:00:00Z"},
      {"Europe/Berlin", date::year{2024} / 3 / 31, "2024-03-30T23:00:00Z"},  // change at 02:00, not midnight
      {"Europe/Berlin", date::year{2024} / 7 / 1, "2024-06-30T22:00:00Z"},
      {"America/New_York", date::year{2024} / 11 / 3, "2024-11-03T04:00:00Z"},
      {"Asia/Kolkata", date::year{2024} / 3 / 5, "2024-03-04T18:30:00Z"},
      // Lord Howe moves by half an hour at 02:00; midnight itself is ordinary.
      {"Australia/Lord_Howe", date::year{2024} / 4 / 7, "2024-04-06T13:00:00Z"},
      // Clocks jumped from 23:59:59 to 01:00 (Santiago, spring 2022; Havana, spring 2024).
      {"America/Santiago", date::year{2022} / 9 / 11, std::nullopt},
      {"America/Havana", date::year{2024} / 3 / 10, std::nullopt},
      // Clocks went back from 00:59:59 to 00:00 (Havana, autumn 2024): the earlier midnight.
      {"America/Havana", date::year{2024} / 11 / 3, "2024-11-03T04:00:00Z"},
  };
  for (const auto& c : cases) {
    ScopedLocalZone zone(c.zone);
    auto m = local_midnight(date::local_days{c.day}, local.current());
    if (c.midnight) {
      ASSERT_TRUE(m) << c.zone;
      EXPECT_EQ(format_rfc3339_secs(*m), *c.midnight) << c.zone;
    } else {
      EXPECT_FALSE(m) << c.zone;
    }
  }

  ScopedLocalZone havana("America/Havana");
  auto gap = resolve_local(date::local_days{date::year{2024} / 3 / 10} + 1h, local.current());
  EXPECT_EQ(gap.kind, Kind::Unique);
  EXPECT_EQ(format_rfc3339_secs(gap.earliest), "2024-03-10T05:00:00Z");
  auto overlap = resolve_local(date::local_days{date::year{2024} / 11 / 3} + 30min, local.current());
  EXPECT_EQ(overlap.kind, Kind::Ambiguous);
  EXPECT_EQ(format_rfc3339_secs(overlap.earliest), "2024-11-03T04:30:00Z");
  EXPECT_EQ(format_rfc3339_secs(overlap.latest), "2024-11-03T05:30:00Z");
}

TEST(LocalTime, OutOfRangeCandidatesAreNotFound) {
  LocalZone local;
  ScopedLocalZone zone("Europe/Berlin");
  EXPECT_FALSE(local_midnight(date::local_days{date::year{2300} / 1 / 1}, local.current()));
  EXPECT_FALSE(local_midnight(date::local_days{date::year{1600} / 1 / 1}, local.current()));
  EXPECT_TRUE(local_midnight(date::local_days{date::year{2200} / 1 / 1}, local.current()));
}

TEST(LocalTime, LocalTextWithOffset) {
  LocalZone local;
  struct Case {
    const char* zone;
    const char* instant;
    const char* local;
  };
  const Case cases[] = {
      {"Europe/Berlin", "2024-01-10T23:30:00.900Z", "2024-01-11T00:30:00+01:00"},
      {"Europe/Berlin", "2024-07-10T12:00:00Z", "2024-07-10T14:00:00+02:00"},
      {"America/New_York", "2024-01-11T00:30:00Z", "2024-01-10T19:30:00-05:00"},
      {"Asia/Kolkata", "2024-03-05T18:30:00Z", "2024-03-06T00:00:00+05:30"},
      {"Etc/UTC", "2024-03-05T18:30:00Z", "2024-03-05T18:30:00Z"},
  };
  for (const auto& c : cases) {
    ScopedLocalZone zone(c.zone);
    EXPECT_EQ(format_rfc3339_local(parse(c.instant), local.current()), c.local) << c.zone;
  }
}

TEST(LocalTime, SystemZoneFollowsTheTzVariable) {
  LocalZone local;
  std::optional<std::string> saved;
  if (const char* tz = std::getenv("TZ")) saved = tz;
  struct Case {
    const char* tz;
    int offset;  // at 2024-07-10T12:00:00Z
  };
  const Case cases[] = {{"Asia/Kolkata", 19800}, {":America/New_York", -14400}, {"", 0}, {"Europe/Berlin", 7200}};
  for (const auto& c : cases) {
    ::setenv("TZ", c.tz, 1);
    EXPECT_EQ(utc_offset_secs(parse("2024-07-10T12:00:00Z"), local.current()), c.offset) << c.tz;
  }
  if (saved) {
    ::setenv("TZ", saved->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
}

// A TZ value that names no zone of the database is a POSIX rule, as the C library reads it.
TEST(LocalTime, TzVariableMayHoldAPosixRule) {
  LocalZone local;
  std::optional<std::string> saved;
  if (const char* tz = std::getenv("TZ")) saved = tz;
  struct Case {
    const char* tz;
    const char* instant;
    const char* date;
    int offset;
  };
  const Case cases[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", "2024-07-10T22:30:00Z", "2024-07-11", 7200},
      {"CET-1CEST,M3.5.0,M10.5.0/3", "2024-01-10T22:30:00Z", "2024-01-10", 3600},
      {"<+0530>-5:30", "2024-03-05T18:30:00Z", "2024-03-06", 19800},
      {"EST5EDT,M3.2.0,M11.1.0", "2024-07-11T03:59:59Z", "2024-07-10", -4 * 3600},
      {"AAA3", "2024-07-11T02:00:00Z", "2024-07-10", -3 * 3600},
      // What the C library cannot read is UTC.
      {"not a zone", "2024-07-10T23:30:00Z", "2024-07-10", 0},
  };
  for (const auto& c : cases) {
    ::setenv("TZ", c.tz, 1);
    ::tzset();
    EXPECT_EQ(local_date_text(parse(c.instant), local.current()), c.date) << c.tz;
    EXPECT_EQ(utc_offset_secs(parse(c.instant), local.current()), c.offset) << c.tz;
    // The C library agrees (SQLite's 'localtime' asks it).
    std::time_t t = std::chrono::system_clock::to_time_t(
        std::chrono::system_clock::time_point{std::chrono::duration_cast<std::chrono::system_clock::duration>(
            parse(c.instant).time_since_epoch())});
    std::tm tm{};
    localtime_r(&t, &tm);
    EXPECT_EQ(tm.tm_gmtoff, c.offset) << c.tz;
  }
  {
    ScopedLocalZone rule("CET-1CEST,M3.5.0,M10.5.0/3");
    auto m = local_midnight(date::local_days{date::year{2024} / 7 / 1}, local.current());
    ASSERT_TRUE(m);
    EXPECT_EQ(format_rfc3339_secs(*m), "2024-06-30T22:00:00Z");
  }
  if (saved) {
    ::setenv("TZ", saved->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

// The zone file is looked at again when it changes (a new link target or a new file), at most
// once a second.
TEST(LocalTime, ZoneFileIsReadAgainWhenItChanges) {
  namespace fs = std::filesystem;
  tembrel::testing::TempDir dir;
  const fs::path zoneinfo = "/usr/share/zoneinfo";
  const auto link = dir.path() / "localtime";
  fs::create_symlink(zoneinfo / "Europe/Berlin", link);
  auto steady = std::chrono::steady_clock::time_point{};
  ZoneFileWatch watch(link, [&] { return steady; });
  const auto summer = parse("2024-07-10T12:00:00Z");
  EXPECT_EQ(utc_offset_secs(summer, watch.current()), 7200);
  EXPECT_FALSE(watch.take_changed());

  // Replaced the way the desktop's date settings do it: a new link put in place.
  fs::create_symlink(zoneinfo / "Asia/Tokyo", dir.path() / "next");
  fs::rename(dir.path() / "next", link);
  steady += std::chrono::milliseconds{500};
  EXPECT_EQ(utc_offset_secs(summer, watch.current()), 7200) << "looked again within the second";
  steady += std::chrono::milliseconds{500};
  EXPECT_EQ(watch.current().name(), "Asia/Tokyo");
  EXPECT_EQ(local_date_text(parse("2024-07-10T15:30:00Z"), watch.current()), "2024-07-11");
  EXPECT_TRUE(watch.take_changed());

  // A copied zone file (no link): its closing rule names the zone.
  fs::remove(link);
  fs::copy_file(zoneinfo / "America/New_York", link);
  steady += std::chrono::seconds{1};
  EXPECT_EQ(utc_offset_secs(summer, watch.current()), -4 * 3600);
  EXPECT_EQ(utc_offset_secs(parse("2024-01-10T12:00:00Z"), watch.current()), -5 * 3600);
  EXPECT_TRUE(watch.take_changed());
  steady += std::chrono::seconds{5};
  (void)watch.current();
  EXPECT_FALSE(watch.take_changed()) << "an unchanged file is no change";
}

}  // namespace
}  // namespace tembrel::util
