#include "util/time_text.hpp"

#include <gtest/gtest.h>

namespace tembrel::util {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

UtcTime at(int y, unsigned m, unsigned d, int hh, int mm, int ss, nanoseconds frac = 0ns) {
  return UtcTime{date::sys_days{date::year{y} / m / d}} + hours{hh} + minutes{mm} + seconds{ss} + frac;
}

TEST(TimeText, Formats) {
  struct Case {
    UtcTime t;
    const char* secs;
    const char* offset;
    const char* display;
  };
  const Case cases[] = {
      {at(2024, 3, 5, 10, 0, 0), "2024-03-05T10:00:00Z", "2024-03-05T10:00:00+00:00", "2024-03-05 10:00:00 UTC"},
      {at(2024, 3, 5, 10, 0, 0, 250ms), "2024-03-05T10:00:00Z", "2024-03-05T10:00:00.250+00:00",
       "2024-03-05 10:00:00.250 UTC"},
      {at(2024, 3, 5, 10, 0, 0, 1us), "2024-03-05T10:00:00Z", "2024-03-05T10:00:00.000001+00:00",
       "2024-03-05 10:00:00.000001 UTC"},
      {at(2024, 3, 5, 10, 0, 0, 1ns), "2024-03-05T10:00:00Z", "2024-03-05T10:00:00.000000001+00:00",
       "2024-03-05 10:00:00.000000001 UTC"},
      {at(2024, 3, 5, 10, 0, 0, 120us), "2024-03-05T10:00:00Z", "2024-03-05T10:00:00.000120+00:00",
       "2024-03-05 10:00:00.000120 UTC"},
      // The fraction is dropped, never rounded up into the next second.
      {at(2023, 12, 31, 23, 59, 59, 999'999'999ns), "2023-12-31T23:59:59Z", "2023-12-31T23:59:59.999999999+00:00",
       "2023-12-31 23:59:59.999999999 UTC"},
      {at(1969, 12, 31, 23, 59, 59, 500ms), "1969-12-31T23:59:59Z", "1969-12-31T23:59:59.500+00:00",
       "1969-12-31 23:59:59.500 UTC"},
      {at(2024, 2, 29, 0, 0, 0), "2024-02-29T00:00:00Z", "2024-02-29T00:00:00+00:00", "2024-02-29 00:00:00 UTC"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_rfc3339_secs(c.t), c.secs);
    EXPECT_EQ(format_rfc3339_offset(c.t), c.offset);
    EXPECT_EQ(format_utc_display(c.t), c.display);
  }
}

TEST(TimeText, LocalWithOffset) {
  auto t = at(2024, 3, 5, 23, 30, 0, 400ms);
  EXPECT_EQ(format_rfc3339_local_secs(t, 3600), "2024-03-06T00:30:00+01:00");
  EXPECT_EQ(format_rfc3339_local_secs(t, -5 * 3600), "2024-03-05T18:30:00-05:00");
  EXPECT_EQ(format_rfc3339_local_secs(t, 0), "2024-03-05T23:30:00Z");
  EXPECT_EQ(format_rfc3339_local_secs(t, 5 * 3600 + 1800), "2024-03-06T05:00:00+05:30");
  EXPECT_EQ(format_rfc3339_local_secs(t, -(9 * 3600 + 30 * 60)), "2024-03-05T14:00:00-09:30");
}

TEST(TimeText, ParsesWhatItWritesAndOtherOffsets) {
  struct Case {
    const char* text;
    UtcTime t;
  };
  const Case cases[] = {
      {"2024-03-05T10:00:00Z", at(2024, 3, 5, 10, 0, 0)},
      {"2024-03-05T10:00:00.250+00:00", at(2024, 3, 5, 10, 0, 0, 250ms)},
      {"2024-03-05T10:00:00.000000001+00:00", at(2024, 3, 5, 10, 0, 0, 1ns)},
      {"2024-03-05T10:00:00.5Z", at(2024, 3, 5, 10, 0, 0, 500ms)},
      {"2024-03-05T10:00:00.1234567891Z", at(2024, 3, 5, 10, 0, 0, 123'456'789ns)},
      {"2024-03-06T00:30:00+01:00", at(2024, 3, 5, 23, 30, 0)},
      {"2024-03-05T18:30:00-05:00", at(2024, 3, 5, 23, 30, 0)},
      {"2024-03-05t10:00:00z", at(2024, 3, 5, 10, 0, 0)},
      {"2024-03-05 10:00:00Z", at(2024, 3, 5, 10, 0, 0)},
      {"1970-01-01T00:00:00Z", UtcTime{}},
  };
  for (const auto& c : cases) {
    auto r = parse_rfc3339(c.text);
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(*r, c.t) << c.text;
  }
  for (auto t : {at(2024, 3, 5, 10, 0, 0, 250ms), at(2001, 9, 9, 1, 46, 40, 7ns), at(1999, 1, 1, 0, 0, 0, 9us)})
    EXPECT_EQ(parse_rfc3339(format_rfc3339_offset(t)), t);
}

TEST(TimeText, RefusesMalformedTimes) {
  for (const char* bad : {"", "2024-03-05", "2024-03-05T10:00:00", "2024-03-05T10:00Z", "2024-3-5T10:00:00Z",
                          "2024-02-30T10:00:00Z", "2023-02-29T10:00:00Z", "2024-13-01T10:00:00Z",
                          "2024-03-05T24:00:00Z", "2024-03-05T10:60:00Z", "2024-03-05T23:59:60Z",
                          "2024-03-05T10:00:00.Z", "2024-03-05T10:00:00+0100", "2024-03-05T10:00:00+01",
                          "2024-03-05T10:00:00+24:00", "2024-03-05T10:00:00Z ", " 2024-03-05T10:00:00Z",
                          "2024-03-05X10:00:00Z", "9999-12-31T00:00:00Z", "1600-01-01T00:00:00Z"}) {
    auto r = parse_rfc3339(bad);
    EXPECT_FALSE(r) << bad;
    if (!r) {
      EXPECT_EQ(r.error().message(), std::string("invalid time text `") + bad + "`");
    }
  }
}

TEST(TimeText, Dates) {
  EXPECT_EQ(format_date(date::year{2024} / 3 / 5), "2024-03-05");
  EXPECT_EQ(format_date(date::year{987} / 12 / 1), "0987-12-01");
  auto d = parse_date("2024-02-29");
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, date::year{2024} / 2 / 29);
  for (const char* bad : {"2023-02-29", "2024-3-05", "2024-03-5", "2024/03/05", "2024-03-05 ", "20240305", ""}) {
    auto r = parse_date(bad);
    EXPECT_FALSE(r) << bad;
    if (!r) {
      EXPECT_EQ(r.error().message(), std::string("invalid date text `") + bad + "`");
    }
  }
}

}  // namespace
}  // namespace tembrel::util
