#include "heartbeat/actor.hpp"

#include <gtest/gtest.h>

#include "util/testing/manual_clock.hpp"

namespace tembrel::heartbeat {
namespace {

// One simulated hour of 20-second ticks; the timer runs from minute 10 to minute 20.
TEST(BeatPacer, PaceOverAnHour) {
  BeatPacer pacer;
  std::vector<int> beats;  // seconds from the start
  for (int tick = 0; tick < 180; ++tick) {
    const int second = tick * 20;
    const bool running = second >= 600 && second < 1200;
    if (pacer.on_tick(running)) beats.push_back(second);
  }
  std::vector<int> expected{0, 300};
  for (int s = 600; s < 1200; s += 20) expected.push_back(s);  // every tick while running
  for (int s = 1180 + 300; s < 3600; s += 300) expected.push_back(s);  // 15 ticks after the last beat
  EXPECT_EQ(beats, expected);
}

TEST(BeatPacer, TimerStartingBeatsOnTheNextTick) {
  BeatPacer pacer;
  EXPECT_TRUE(pacer.on_tick(false));  // the first tick always beats
  EXPECT_FALSE(pacer.on_tick(false));
  EXPECT_TRUE(pacer.on_tick(true));
  EXPECT_TRUE(pacer.on_tick(true));
  for (int i = 0; i < 14; ++i) EXPECT_FALSE(pacer.on_tick(false)) << i;
  EXPECT_TRUE(pacer.on_tick(false));
}

TEST(ActivityPercent, TruncatesSaturatesAndNeverDividesByZero) {
  struct Case {
    std::uint32_t active, total, percent;
  };
  for (const Case& c : {Case{0, 0, 0}, Case{5, 0, 0}, Case{1, 3, 33}, Case{2, 3, 66}, Case{600, 600, 100},
                        Case{700, 600, 116},  // no cap
                        Case{50'000'000, 100'000'000, 42}}) {  // 5e9 saturates at 4294967295
    EXPECT_EQ(activity_percent(c.active, c.total), c.percent) << c.active << "/" << c.total;
  }
}

TEST(HeartbeatRequestBuilding, RunningAndIdleBodies) {
  auto clock = std::make_shared<util::ManualClock>(util::UtcTime{std::chrono::seconds{1'714'557'600}});
  HeartbeatInputs in;
  in.clock = clock;
  in.project_id = std::make_shared<timer::ProjectIdCell>(std::string("proj-7"));
  in.activity = std::make_shared<timer::ActivityRecord>();
  in.activity->active_seconds = 45;
  in.activity->total_seconds = 60;
  in.active_app = std::make_shared<timer::ActiveAppCell>(std::string("Terminal"));

  EXPECT_EQ(api::heartbeat::heartbeat_body(build_heartbeat_request(in, true)),
            R"({"isTimerRunning":true,"projectId":"proj-7","timestamp":"2024-05-01T10:00:00+00:00",)"
            R"("activityPercent":75,"activeApp":"Terminal","clientVersion":"1.0.36","os":"linux"})");
  EXPECT_EQ(api::heartbeat::heartbeat_body(build_heartbeat_request(in, false)),
            R"({"isTimerRunning":false,"projectId":null,"timestamp":"2024-05-01T10:00:00+00:00",)"
            R"("clientVersion":"1.0.36","os":"linux"})");

  // Running with nothing known: null project, 0 percent, no application.
  in.project_id->set(std::nullopt);
  in.activity->active_seconds = 0;
  in.activity->total_seconds = 0;
  in.active_app->set(std::nullopt);
  EXPECT_EQ(api::heartbeat::heartbeat_body(build_heartbeat_request(in, true)),
            R"({"isTimerRunning":true,"projectId":null,"timestamp":"2024-05-01T10:00:00+00:00",)"
            R"("activityPercent":0,"clientVersion":"1.0.36","os":"linux"})");
}

}  // namespace
}  // namespace tembrel::heartbeat
