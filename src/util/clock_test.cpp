#include "util/clock.hpp"

#include <gtest/gtest.h>

namespace tembrel::util {
namespace {

using namespace std::chrono_literals;

TEST(ManualClock, AdvancesBothReadingsAndSetsOnlyTheWallClock) {
  ManualClock clock(UtcTime{1000s});
  auto mono0 = clock.now_mono();
  clock.advance(1500ms);
  EXPECT_EQ(clock.now_utc(), UtcTime{1001500ms});
  EXPECT_EQ(clock.now_mono() - mono0, 1500ms);

  clock.set_utc(UtcTime{10s});  // set back by the user
  EXPECT_EQ(clock.now_utc(), UtcTime{10s});
  EXPECT_EQ(clock.now_mono() - mono0, 1500ms);
}

}  // namespace
}  // namespace tembrel::util
