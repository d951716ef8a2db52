#include "timer/slot_writes.hpp"

#include <gtest/gtest.h>

#include "timer/testing/timer_fixture.hpp"

namespace tembrel::timer::testing {
namespace {

TEST(SlotFigures, Table) {
  struct Case {
    const char* start;
    const char* end;
    std::uint32_t a, k, m;
    SlotFigures want;
  };
  const Case cases[] = {
      {"2024-01-01T10:00:00Z", "2024-01-01T10:10:00Z", 300, 450, 120, {600, 50, 50, 20, 300}},
      {"2024-01-01T10:00:00Z", "2024-01-01T10:10:00Z", 450, 500, 100, {600, 75, 75, 16, 450}},
      {"2024-01-01T10:00:00Z", "2024-01-01T10:10:00Z", 700, 0, 0, {600, 100, 0, 0, 600}},
      {"2024-01-01T10:00:00Z", "2024-01-01T10:00:00Z", 10, 10, 10, {0, 0, 0, 0, 0}},
      {"2024-01-01T10:00:05Z", "2024-01-01T10:00:00Z", 10, 10, 10, {0, 0, 0, 0, 0}},  // end before start
      {"2024-01-01T10:00:00.900Z", "2024-01-01T10:00:01.100Z", 1, 1, 0, {1, 100, 100, 0, 1}},
      {"2024-01-01T10:00:00.900Z", "2024-01-01T10:10:00.100Z", 0, 0, 0, {600, 0, 0, 0, 0}},
      {"2024-01-01T10:00:00Z", "2024-01-01T10:00:03Z", 4294967295u, 4294967295u, 4294967295u, {3, 100, 100, 100, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string{c.start} + " .. " + c.end);
    EXPECT_EQ(SlotFigures::compute(at(c.start), at(c.end), c.a, c.k, c.m), c.want);
  }
}

TEST(SlotFigures, TruncationDropsTheFractionOfEachEnd) {
  const auto [s, e] = truncate_to_whole_seconds(at("2024-01-01T10:00:00.900Z"), at("2024-01-01T10:10:00.100Z"));
  EXPECT_EQ(util::format_rfc3339_offset(s), "2024-01-01T10:00:00+00:00");
  EXPECT_EQ(util::format_rfc3339_offset(e), "2024-01-01T10:10:00+00:00");
  EXPECT_EQ(whole_secs_between(at("2024-01-01T10:00:00.900Z"), at("2024-01-01T10:10:00.100Z")), 600);
}

}  // namespace
}  // namespace tembrel::timer::testing
