// Local days, zones and steps of the wall clock while the timer runs or is stopped.
#include <gtest/gtest.h>

#include <functional>

#include "timer/testing/timer_fixture.hpp"
#include "util/log.hpp"
#include "util/testing/scoped_local_zone.hpp"

namespace tembrel::timer::testing {
namespace {

TEST_F(ActorTest, StoppedTickNoticesMidnight) {
  clock_->set_utc(at("2024-03-05T23:59:59Z"));
  actor();
  ui_->clear();
  tick(1);
  EXPECT_EQ(ui_->payloads("timer-tick"),
            std::vector<std::string>{
                R"({"total_secs":0,"is_running":false,"project_id":null,"on_break":false,"break_secs":0})"});
  tick(1);
  EXPECT_EQ(ui_->payloads("timer-tick").size(), 1u);
}

// Stopped, the timer only waits for midnight: a tick a minute, and every second again in the
// minute before local midnight, so the day change is seen on the same tick as before.
TEST_F(ActorTest, TheStoppedTimerTicksOnceAMinuteUntilTheLastMinuteOfTheDay) {
  using std::chrono::seconds;
  struct Case {
    const char* now;
    seconds pace;
  };
  for (const auto& c : {Case{"2024-03-05T10:00:00Z", seconds{60}}, Case{"2024-03-05T23:58:59Z", seconds{60}},
                        Case{"2024-03-05T23:59:00Z", seconds{1}}, Case{"2024-03-05T23:59:59Z", seconds{1}}}) {
    clock_->set_utc(at(c.now));
    tick(1, seconds{0});
    EXPECT_EQ(actor().tick_pace(clock_->now_utc()), c.pace) << c.now;
  }
  clock_->set_utc(at("2024-03-06T09:00:00Z"));
  tick(1, seconds{0});
  EXPECT_EQ(actor().tick_pace(clock_->now_utc()), seconds{60}) << "after the rollover";
  start();
  EXPECT_EQ(actor().tick_pace(clock_->now_utc()), seconds{1}) << "running";
  stop();
  EXPECT_EQ(actor().tick_pace(clock_->now_utc()), seconds{60});
}

// A clock set back across midnight is no day rollover: no phantom slots. The time before the
// step is kept as it ran, and the session goes on from its end, on the day it is on.
TEST_F(ActorTest, ClockSetBackAcrossMidnightIsNoRollover) {
  clock_->set_utc(at("2024-03-06T00:05:00Z"));
  start();
  tick(30);
  clock_->set_utc(at("2024-03-05T23:55:00Z"));
  tick(5);
  const auto rows = slots();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].duration_secs, 31);
  EXPECT_EQ(rows[0].synced, 0);
  EXPECT_EQ(rows[1].started_at, "2024-03-06T00:05:31Z");
  EXPECT_EQ(rows[1].local_date, "2024-03-06");
  EXPECT_TRUE(ui_->payloads("day-rollover").empty());
  EXPECT_TRUE(actor().state().running);
}

// Tracking goes on through a wall clock set back: 120 s before the step and 30 min after it
// are all stored, the time after it after the time before it, and the shown total never falls.
TEST_F(ActorTest, WallClockSetBackWhileRunningKeepsCounting) {
  start();
  tick(120);
  log::LogCapture logs;
  clock_->set_utc(at("2024-03-05T09:02:00Z"));
  actor().on_tick(clock_->now_utc());
  EXPECT_TRUE(logs.contains(
      "[timer] wall clock stepped back 3600s — chunk closed at 2024-03-05T10:02:00Z; the session goes on from there, "
      "3600s ahead of the wall clock"));
  auto rows = slots();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].ended_at, "2024-03-05T10:02:00Z");
  EXPECT_EQ(rows[0].duration_secs, 120);
  EXPECT_EQ(rows[0].synced, 0);
  EXPECT_EQ(rows[1].started_at, "2024-03-05T10:02:00Z");
  EXPECT_EQ(rows[1].project_id, "proj-1");
  EXPECT_EQ(cells_.open_slot_id->get(), rows[1].id);
  EXPECT_EQ(ui_->payloads("timer-tick").back(),
            R"({"total_secs":120,"is_running":true,"project_id":"proj-1","on_break":false,"break_secs":0})");
  tick(1800);
  stop();
  EXPECT_EQ(stored_secs(), 1920);
  EXPECT_EQ(ui_->payloads("timer-tick").back(),
            R"({"total_secs":1920,"is_running":false,"project_id":null,"on_break":false,"break_secs":0})");
}

// The wall clock moved by an hour while tracking. Only a suspend of the machine is a sleep: the
// boot-time clock moved with the wall clock. Set forward or back without one, the member worked
// on: the chunk closes at the step, the session goes on from there on its own time line, and
// every second that really passed is stored. A Stop before the next tick ends where the session
// really is.
TEST_F(ActorTest, AnHourOnTheWallClockIsASleepOnlyWhenTheMachineSlept) {
  using std::chrono::hours;
  using std::chrono::seconds;
  struct Case {
    const char* name;
    std::function<void()> move;
    bool stop_before_the_next_tick;
    bool paused;
    const char* log_line;  // what the tick logs
    std::int64_t stored;
  };
  const Case cases[] = {
      {"set forward", [&] { clock_->set_utc(clock_->now_utc() + hours{1}); }, false, false,
       "[timer] wall clock stepped forward 3600s — chunk closed at 2024-03-05T10:02:00Z; the session goes on from "
       "there, 3600s behind the wall clock",
       1920},
      {"set back", [&] { clock_->set_utc(clock_->now_utc() - hours{1}); }, false, false,
       "[timer] wall clock stepped back 3600s — chunk closed at 2024-03-05T10:02:00Z; the session goes on from there, "
       "3600s ahead of the wall clock",
       1920},
      {"suspended", [&] { clock_->suspend(hours{1}); }, false, true,
       "[timer] sleep gap detected: real_elapsed=3600s is_overnight=false keep_idle_mode=Prompt active_seconds=0",
       120},
      {"set forward, stopped at once", [&] { clock_->set_utc(clock_->now_utc() + hours{1}); }, true, false, nullptr,
       120},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(pool_->execute("DELETE FROM time_slots"));
    actor_.reset();
    ui_->clear();
    clock_->set_utc(at("2024-03-05T10:00:00Z"));
    cells_.activity->last_activity_secs = 0;
    start();
    // The member's last input before the clock moves.
    cells_.activity->last_activity_secs = static_cast<std::uint64_t>(
        std::chrono::duration_cast<seconds>(at("2024-03-05T10:02:00Z").time_since_epoch()).count());
    tick(120);
    log::LogCapture logs;
    c.move();
    if (c.stop_before_the_next_tick) {
      stop();
      EXPECT_EQ(stored_secs(), c.stored);
      continue;
    }
    actor().on_tick(clock_->now_utc());
    EXPECT_TRUE(logs.contains(c.log_line));
    EXPECT_EQ(actor().state().running, !c.paused);
    EXPECT_EQ(actor().state().idle_window_opened, c.paused);
    EXPECT_EQ(logs.messages("audit").empty(), !c.paused) << "SLEEP_DETECTED only for a sleep";
    if (!c.paused) tick(1800);
    stop();
    EXPECT_EQ(stored_secs(), c.stored);
  }
}

// A Stop or a Break that comes after the wall clock moved but before the next tick ends the work
// where that tick would have: at the last tick after a clock step, where the sleep pauses it (the
// last input) after a suspend. A process that merely did not tick meanwhile worked through.
TEST_F(ActorTest, WorkRightAfterAClockStepOrASuspendEndsWhereTheTickWouldEndIt) {
  using std::chrono::hours;
  using std::chrono::minutes;
  using std::chrono::seconds;
  struct Case {
    const char* name;
    std::function<void()> move;
    bool tick_first;  // the tick's own path, for comparison
    bool take_break;
    std::int64_t work;
    const char* break_start;  // when the Break message was sent
  };
  auto suspend = [&] { clock_->suspend(hours{1}); };
  auto set_forward = [&] { clock_->set_utc(clock_->now_utc() + hours{1}); };
  auto stall = [&] { clock_->advance(minutes{5}); };
  const Case cases[] = {
      {"suspend, then stop", suspend, false, false, 100, nullptr},
      {"suspend, tick, then stop", suspend, true, false, 100, nullptr},
      {"suspend, then break", suspend, false, true, 100, "2024-03-05T11:02:00Z"},
      {"set forward, then break", set_forward, false, true, 120, "2024-03-05T10:02:00Z"},
      {"no tick for five minutes, then stop", stall, false, false, 420, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(pool_->execute("DELETE FROM idle_periods"));
    ASSERT_TRUE(pool_->execute("DELETE FROM time_slots"));
    actor_.reset();
    clock_->set_utc(at("2024-03-05T10:00:00Z"));
    cells_.activity->last_activity_secs = 0;
    start();
    tick(100);
    // The last input, 20 s before the clock moves.
    cells_.activity->last_activity_secs = static_cast<std::uint64_t>(
        std::chrono::duration_cast<seconds>(clock_->now_utc().time_since_epoch()).count());
    tick(20);
    c.move();
    if (c.tick_first) actor().on_tick(clock_->now_utc());
    if (c.take_break)
      actor().on_message(TimerCommand::brk());
    else
      stop();
    std::int64_t work = 0;
    for (const auto& r : slots())
      if (!r.is_break) work += r.duration_secs;
    EXPECT_EQ(work, c.work);
    if (c.break_start) {
      ASSERT_TRUE(actor().state().on_break);
      EXPECT_EQ(slots().back().started_at, c.break_start);
    }
  }
}

// A change of the system's zone while running: the day follows the zone now in force, and no
// second is lost or stored twice on the way east or back west.
TEST_F(ActorTest, ZoneChangeWhileRunningFollowsTheNewZone) {
  clock_->set_utc(at("2024-03-05T19:50:00Z"));
  start();
  tick(60);
  std::optional<util::ScopedLocalZone> tokyo;
  tokyo.emplace("Asia/Tokyo");  // 04:51 on 2024-03-06 there
  tick(1);
  auto rows = slots();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].local_date, "2024-03-05");
  EXPECT_EQ(rows[0].ended_at, "2024-03-05T19:51:01Z");
  EXPECT_EQ(rows[1].started_at, "2024-03-05T19:51:01Z");
  EXPECT_EQ(rows[1].local_date, "2024-03-06");
  EXPECT_EQ(ui_->payloads("day-rollover").size(), 1u);
  tick(120);
  tokyo.reset();  // back to UTC: 2024-03-05 again
  tick(30);
  rows = slots();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2].local_date, "2024-03-05");
  EXPECT_EQ(ui_->payloads("day-rollover").size(), 1u);
  stop();
  EXPECT_EQ(stored_secs(), 211);
  EXPECT_EQ(slots().back().duration_secs, 29);
}

class PlusOneZoneTest : public TimerFixture {
 protected:
  PlusOneZoneTest() : TimerFixture("Etc/GMT-1", at("2024-01-10T22:55:00Z")) {}
};

TEST_F(PlusOneZoneTest, SessionAcrossLocalMidnightClosesAtMidnight) {
  start();
  EXPECT_EQ(slots()[0].local_date, "2024-01-10");
  tick(300);  // 23:00:00Z is local midnight
  auto rows = slots();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].ended_at, "2024-01-10T23:00:00Z");
  EXPECT_EQ(rows[0].duration_secs, 300);
  EXPECT_EQ(rows[0].synced, 0);
  EXPECT_EQ(rows[1].started_at, "2024-01-10T23:00:00Z");
  EXPECT_EQ(rows[1].local_date, "2024-01-11");
  EXPECT_EQ(rows[1].synced, 2);
  EXPECT_EQ(ui_->payloads("day-rollover"), std::vector<std::string>{"null"});
  EXPECT_EQ(ui_->payloads("timer-tick").back(),
            R"({"total_secs":0,"is_running":true,"project_id":"proj-1","on_break":false,"break_secs":0})");
}

class HavanaDstTest : public TimerFixture {
 protected:
  // 2024-03-10: Cuba's clocks jump from 00:00 straight to 01:00 (05:00Z).
  HavanaDstTest() : TimerFixture("America/Havana", at("2024-03-10T04:50:00Z")) {}
};

TEST_F(HavanaDstTest, SessionAcrossAMissingMidnightRollsOverAtOneOClock) {
  start();
  EXPECT_EQ(slots()[0].local_date, "2024-03-09");
  log::LogCapture logs;
  tick(600);
  auto rows = slots();
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[0].ended_at, "2024-03-10T05:00:00Z");
  EXPECT_EQ(rows[0].duration_secs, 600);
  EXPECT_EQ(rows[1].started_at, "2024-03-10T05:00:00Z");
  EXPECT_EQ(rows[1].local_date, "2024-03-10");
  EXPECT_TRUE(logs.contains(
      "[timer] midnight_utc_of: midnight non-existent (DST spring-forward), using 01:00 local as chunk boundary"));
}

}  // namespace
}  // namespace tembrel::timer::testing
