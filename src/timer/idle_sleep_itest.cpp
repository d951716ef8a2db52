// Sleeps of the machine while the timer runs or asks about idle time, on a real store.
#include <gtest/gtest.h>

#include "timer/testing/idle_fixture.hpp"
#include "util/log.hpp"

namespace tembrel::timer::testing {
namespace {

using db::models::KeepIdleMode;

TEST_F(IdleTest, TwoHoursAsleepPauseAtTheLastInputAndCanNeverBeKept) {
  configure(KeepIdleMode::PROMPT);
  start();
  tick_until("2024-03-05T10:01:40Z");
  input();
  tick_until("2024-03-05T10:02:00Z");
  log::LogCapture logs;
  ui_->clear();
  tick(1, std::chrono::hours{2});
  EXPECT_FALSE(actor().state().running);
  EXPECT_TRUE(actor().state().idle_window_opened);
  EXPECT_EQ(actor().state().idle_reason, IdleReason::SLEEP_PAUSED);
  EXPECT_EQ(actor().state().idle_started_at, at("2024-03-05T10:01:40Z"));
  EXPECT_TRUE(cells_.activity->reset_pending.load());
  EXPECT_TRUE(logs.contains(
      "[timer] sleep gap detected: real_elapsed=7200s is_overnight=true keep_idle_mode=Prompt active_seconds=0"));
  EXPECT_TRUE(logs.contains("[timer] short sleep (7200s) \u2014 pausing at pre-sleep boundary keep_idle_mode=Prompt "
                            "active_seconds=0 session_secs_at_pause=100"));
  EXPECT_EQ(logs.messages("audit"), std::vector<std::string>{"SLEEP_DETECTED gap=7200s by [SLEEP]"});
  EXPECT_EQ(ui_->payloads("timer-tick"),
            std::vector<std::string>{
                R"({"total_secs":100,"is_running":false,"project_id":null,"on_break":false,"break_secs":0})"});
  EXPECT_TRUE(ui_->window_calls().empty());
  // The member's first input after waking brings the prompt.
  input();
  tick();
  EXPECT_TRUE(called(R"(eval window.location.href = "/idle?idle_secs=7221&reason=SLEEP_PAUSED";)"));
  actor().on_message(TimerCommand::keep_idle_time());
  EXPECT_FALSE(actor().state().running);
  EXPECT_TRUE(logs.contains("degrading to Stop"));
  EXPECT_EQ(slots()[0].duration_secs, 100);
  ASSERT_EQ(idle_rows().size(), 1u);
  EXPECT_EQ(idle_rows()[0].duration, 7221);
}

TEST_F(IdleTest, ShortSleepRefusesKeepAndAsksAgainOnTheNextInput) {
  configure(KeepIdleMode::PROMPT);
  start();
  tick_until("2024-03-05T10:01:40Z");
  input();
  tick_until("2024-03-05T10:02:00Z");
  tick(1, std::chrono::minutes{5});
  input();
  tick();
  ASSERT_TRUE(actor().state().idle_ui_visible);
  log::LogCapture logs;
  actor().on_message(TimerCommand::keep_idle_time());
  EXPECT_TRUE(logs.contains("idle reason SleepPaused is discard-only"));
  EXPECT_FALSE(actor().state().idle_ui_visible);
  input();
  tick();
  EXPECT_TRUE(actor().state().idle_ui_visible);
  EXPECT_EQ(cells_.activity->idle_windows_presented.load(), 2u);
}

// A wall clock set forward while the member is asked about idle time is no sleep: the decision
// stays what it was (keepable) and the prompt waits for the member, as it did.
TEST_F(IdleTest, AClockSetForwardAtThePromptIsNoSleep) {
  pause_after_away();
  ui_->clear();
  log::LogCapture logs;
  clock_->set_utc(clock_->now_utc() + std::chrono::minutes{10});
  actor().on_tick(clock_->now_utc());
  EXPECT_TRUE(actor().state().idle_window_opened);
  EXPECT_EQ(actor().state().idle_reason, IdleReason::PROMPT);
  EXPECT_FALSE(actor().state().idle_ui_visible);
  EXPECT_TRUE(ui_->window_calls().empty());
  EXPECT_FALSE(logs.contains("[timer] sleep/wake with idle pending: showing idle window keep_idle_mode=Prompt "
                             "idle_secs=900"));
}

TEST_F(IdleTest, ASleepGapWhileTheWindowIsUpOnlyUpdatesIt) {
  pause_after_away();
  come_back_at("2024-03-05T10:11:40Z");
  ui_->clear();
  log::LogCapture logs;
  tick(1, std::chrono::minutes{2});
  EXPECT_TRUE(logs.contains("[timer] sleep/wake with idle window open: updating idle_secs=721"));
  EXPECT_EQ(ui_->payloads("timer-idle-update"), std::vector<std::string>{R"({"idle_secs":721,"reason":"PROMPT"})"});
}

}  // namespace
}  // namespace tembrel::timer::testing
