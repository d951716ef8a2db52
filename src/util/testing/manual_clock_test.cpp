#include "util/testing/manual_clock.hpp"

#include <gtest/gtest.h>

namespace tembrel::util {
namespace {

using namespace std::chrono_literals;

TEST(ManualClock, AdvancesAllReadingsAndSetsOnlyTheWallClock) {
  ManualClock clock(UtcTime{1000s});
  auto mono0 = clock.now_mono();
  auto boot0 = clock.now_boot();
  clock.advance(1500ms);
  EXPECT_EQ(clock.now_utc(), UtcTime{1001500ms});
  EXPECT_EQ(clock.now_mono() - mono0, 1500ms);
  EXPECT_EQ(clock.now_boot() - boot0, 1500ms);

  clock.set_utc(UtcTime{10s});  // set back by the user
  EXPECT_EQ(clock.now_utc(), UtcTime{10s});
  EXPECT_EQ(clock.now_mono() - mono0, 1500ms);
  EXPECT_EQ(clock.now_boot() - boot0, 1500ms);

  clock.suspend(2h);  // the machine sleeps
  EXPECT_EQ(clock.now_utc(), UtcTime{10s + 2h});
  EXPECT_EQ(clock.now_mono() - mono0, 1500ms);
  EXPECT_EQ(clock.now_boot() - boot0, 2h + 1500ms);
}

}  // namespace
}  // namespace tembrel::util
