// Breaks on a real store: the Break message, the countdown, the automatic end, sleep and
// midnight during a break, and Stop on a break.
#include <gtest/gtest.h>

#include "timer/testing/timer_fixture.hpp"
#include "util/log.hpp"
#include "util/runtime/gate.hpp"
#include "util/runtime/notify.hpp"

namespace tembrel::timer::testing {
namespace {

class BreakTest : public TimerFixture {
 protected:
  explicit BreakTest(std::string zone = "UTC", util::UtcTime start = at("2024-03-05T10:00:00Z"))
      : TimerFixture(std::move(zone), start) {}
  void set_idle_detection(bool on) {
    auto s = settings_->get();
    s.idle_detection_enabled = on;
    settings_->set(s);
  }
  void set_break_duration(std::uint64_t secs) {
    auto s = settings_->get();
    s.break_duration_secs = secs;
    settings_->set(s);
  }
  void take_break() { actor().on_message(TimerCommand::brk()); }
  std::string tick_json(std::uint64_t total, bool on_break, std::uint64_t left) {
    return fmt::format(R"({{"total_secs":{},"is_running":false,"project_id":{},"on_break":{},"break_secs":{}}})", total,
                       on_break ? "\"proj-1\"" : "null", on_break, left);
  }
};

TEST_F(BreakTest, ABreakCountsDownAndEndsTheTimerWhenItsTimeIsUp) {
  set_break_duration(900);
  start();
  tick(300);
  log::LogCapture logs;
  ui_->clear();
  take_break();
  auto rows = slots();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].duration_secs, 300);
  EXPECT_EQ(rows[0].synced, 0);
  EXPECT_EQ(rows[1].time_type, "BREAK");
  EXPECT_EQ(rows[1].is_break, 1);
  EXPECT_EQ(rows[1].synced, 2);
  EXPECT_EQ(rows[1].project_id, "proj-1");
  EXPECT_TRUE(cells_.handle.on_break->load());
  EXPECT_FALSE(cells_.handle.running->load());
  EXPECT_FALSE(cells_.handle.timer_active->is_open()) << "nothing is sensed or counted on a break";
  EXPECT_EQ(actor().tick_pace(clock_->now_utc()), std::chrono::seconds{1}) << "the countdown ticks every second";
  EXPECT_EQ(cells_.open_slot_id->get(), std::nullopt);
  EXPECT_EQ(logs.messages("audit"), (std::vector<std::string>{"STOP_TRACKING by [BREAK]", "BREAK_START by [USER]"}));
  EXPECT_EQ(ui_->payloads("timer-tick"), std::vector<std::string>{tick_json(300, true, 900)});
  tick(2);
  EXPECT_EQ(ui_->payloads("timer-tick").back(), tick_json(300, true, 898));
  tick(897);
  EXPECT_EQ(ui_->payloads("timer-tick").back(), tick_json(300, true, 1));
  EXPECT_TRUE(ui_->notices().empty());
  logs.clear();
  tick();
  rows = slots();
  EXPECT_EQ(rows[1].duration_secs, 900);
  EXPECT_EQ(rows[1].synced, 0);
  EXPECT_EQ(ui_->notices(), std::vector<std::string>{"Break is over \u2014 tracking stopped"});
  EXPECT_EQ(ui_->payloads("timer-tick").back(), tick_json(300, false, 0));
  EXPECT_EQ(logs.messages("audit"), std::vector<std::string>{"BREAK_END by [SYSTEM]"});
  EXPECT_FALSE(cells_.handle.on_break->load());
  EXPECT_FALSE(actor().state().on_break);
  // Work does not resume by itself.
  tick(5);
  EXPECT_FALSE(actor().state().running);
  EXPECT_EQ(slots().size(), 2u);
}

// A kept idle span makes the open chunk longer than ten minutes; the Break must still store it
// as pieces of at most ten minutes.
TEST_F(BreakTest, ABreakAfterKeptIdleTimeStoresNoWorkSlotOverTenMinutes) {
  set_idle_detection(true);
  start();
  tick(100);
  cells_.activity->last_activity_secs = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(clock_->now_utc().time_since_epoch()).count());
  tick(300);
  ASSERT_TRUE(actor().state().idle_window_opened);
  tick(700);
  actor().on_message(TimerCommand::keep_idle_time());
  ASSERT_TRUE(actor().state().running);
  take_break();
  ASSERT_TRUE(actor().state().on_break);
  std::int64_t work = 0;
  for (const auto& r : slots()) {
    if (r.is_break) continue;
    EXPECT_LE(r.duration_secs, CHUNK_SECS) << r.started_at;
    work += r.duration_secs;
  }
  EXPECT_EQ(work, 1100);
}

TEST_F(BreakTest, BreaksThatCannotStartOrEndAtOnce) {
  // Stopped: nothing.
  take_break();
  EXPECT_TRUE(slots().empty());
  EXPECT_FALSE(actor().state().on_break);
  // A duration of 0 ends on the first tick.
  set_break_duration(0);
  start();
  tick(10);
  take_break();
  ASSERT_TRUE(actor().state().on_break);
  take_break();  // already on a break: dropped
  EXPECT_EQ(slots().size(), 2u);
  tick();
  EXPECT_FALSE(actor().state().on_break);
  // Lowered below the elapsed time during a break: ends on the next tick.
  set_break_duration(3600);
  start();
  tick(10);
  take_break();
  tick(120);
  ASSERT_TRUE(actor().state().on_break);
  set_break_duration(60);
  tick();
  EXPECT_FALSE(actor().state().on_break);
}

TEST_F(BreakTest, ABreakWithoutItsRowLeavesTheTimerStopped) {
  start();
  tick(30);
  const auto refusal = refuse("INSERT", "time_slots", "NEW.is_break = 1");
  log::LogCapture logs;
  take_break();
  EXPECT_TRUE(logs.contains("[timer] Break: BREAK stub insert failed \u2014 not entering break (WORK already "
                            "finalized); reporting stopped"));
  EXPECT_FALSE(actor().state().running);
  EXPECT_FALSE(actor().state().on_break);
  EXPECT_EQ(slots()[0].duration_secs, 30);
  EXPECT_TRUE(logs.messages("audit").empty());
}

TEST_F(BreakTest, SleepDuringABreakCountsUnlessItIsLongerThanAnHour) {
  set_break_duration(3600);
  start();
  tick(10);
  take_break();
  log::LogCapture logs;
  tick(1, std::chrono::minutes{20});
  EXPECT_TRUE(logs.contains("[timer] sleep during break (1200s) \u2014 counted toward break"));
  EXPECT_EQ(ui_->payloads("timer-tick").back(), tick_json(10, true, 2400));
  tick(1, std::chrono::hours{2});
  EXPECT_TRUE(logs.contains("[timer] abandoned break sleep gap (7200s > 3600s) \u2014 excluding from break"));
  EXPECT_EQ(ui_->payloads("timer-tick").back(), tick_json(10, true, 2400));
  EXPECT_TRUE(actor().state().on_break);
}

TEST_F(BreakTest, StopOnABreakClosesTheBreakRow) {
  start();
  tick(10);
  take_break();
  tick(100);
  const auto stops = cells_.handle.stopped->count();
  log::LogCapture logs;
  stop();
  const auto rows = slots();
  EXPECT_EQ(rows[1].duration_secs, 100);
  EXPECT_EQ(rows[1].synced, 0);
  EXPECT_FALSE(cells_.handle.on_break->load());
  EXPECT_EQ(logs.messages("audit"), (std::vector<std::string>{"BREAK_END by [USER]", "STOP_TRACKING by [USER]"}));
  EXPECT_EQ(cells_.handle.stopped->count(), stops + 1);
  EXPECT_EQ(ui_->payloads("timer-tick").back(), tick_json(10, false, 0));
}

class MidnightBreakTest : public BreakTest {
 protected:
  MidnightBreakTest() : BreakTest("UTC", at("2024-03-05T23:50:00Z")) {}
};

TEST_F(MidnightBreakTest, ABreakAcrossMidnightIsTwoRows) {
  start();
  tick(300);
  take_break();
  log::LogCapture logs;
  tick(600);
  const auto rows = slots();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].started_at, "2024-03-05T23:55:00Z");
  EXPECT_EQ(rows[1].ended_at, "2024-03-06T00:00:00Z");
  EXPECT_EQ(rows[1].synced, 0);
  EXPECT_EQ(rows[2].started_at, "2024-03-06T00:00:00Z");
  EXPECT_EQ(rows[2].is_break, 1);
  EXPECT_EQ(rows[2].local_date, "2024-03-06");
  EXPECT_EQ(logs.messages("audit"), std::vector<std::string>{"DAY_ROLLOVER by [SYSTEM]"});
}

}  // namespace
}  // namespace tembrel::timer::testing
