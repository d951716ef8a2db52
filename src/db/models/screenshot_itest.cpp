// The slot a screenshot goes to: the member's latest work slot started by the shot's time, with the
// shot's time in each of its text forms (fractions of 0 to 9 digits, the +00:00 offset) against slot
// starts in whole seconds.
#include "db/models/screenshot.hpp"

#include <gtest/gtest.h>

#include "support/test_store.hpp"

namespace tembrel::db::models {
namespace {

using tembrel::testing::SlotRow;

TEST(ScreenshotSlot, IsTheLatestWorkSlotStartedByTheShotsSecond) {
  tembrel::testing::TestStore store;
  auto slot = [&](const char* start, std::int64_t profile = 1, std::int64_t is_break = 0) {
    return store.insert(SlotRow{}.project_id("p").profile_id(profile).is_break(is_break).started_at(start));
  };
  const auto nine = slot("2024-03-05T09:00:00Z");
  const auto ten = slot("2024-03-05T10:00:00Z");
  const auto ten_again = slot("2024-03-05T10:00:00Z");  // the same second: the later row
  slot("2024-03-05T10:00:30Z", 1, 1);                   // a break takes no shot
  slot("2024-03-05T10:00:20Z", 2);                      // nor another member's slot
  struct Case {
    const char* taken_at;
    std::optional<std::int64_t> slot;
  };
  const Case cases[] = {
      {"2024-03-05T10:00:00+00:00", ten_again},
      {"2024-03-05T10:00:00.999+00:00", ten_again},
      {"2024-03-05T10:00:00.123456789+00:00", ten_again},
      {"2024-03-05T10:05:00.5+00:00", ten_again},
      {"2024-03-05T09:59:59.999999+00:00", nine},
      {"2024-03-05T11:00:00+01:00", ten_again},  // an offset is read as the time it names
      {"2024-03-05T08:59:59+00:00", std::nullopt},
      {"not a time", std::nullopt},
  };
  for (const auto& c : cases) {
    auto found = screenshot_slot_at(store.pool(), c.taken_at, ten);
    ASSERT_TRUE(found) << c.taken_at;
    EXPECT_EQ(*found, c.slot) << c.taken_at;
  }
}

}  // namespace
}  // namespace tembrel::db::models
