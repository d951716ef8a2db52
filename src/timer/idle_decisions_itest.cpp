// The member's decisions at the idle prompt, on a real store: what each writes, and what is
// ignored while no decision is pending.
#include <gtest/gtest.h>

#include <functional>

#include "timer/testing/idle_fixture.hpp"
#include "util/log.hpp"
#include "util/runtime/notify.hpp"

namespace tembrel::timer::testing {
namespace {

using db::models::KeepIdleMode;

TEST_F(IdleTest, ResumeOnAnotherProjectEndsTheWorkAtTheIdleStartAndRecordsTheSpan) {
  pause_after_away();
  come_back_at("2024-03-05T10:11:40Z");
  actor().on_message(TimerCommand::idle_window_ready());
  tick_until("2024-03-05T10:12:00Z");
  const auto wakes = cells_.handle.sync_wake->count();
  log::LogCapture logs;
  ui_->clear();
  actor().on_message(TimerCommand::resume_after_idle("proj-2"));
  const auto rows = slots();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].project_id, "proj-1");
  EXPECT_EQ(rows[0].ended_at, "2024-03-05T10:01:40Z");
  EXPECT_EQ(rows[0].duration_secs, 100);
  EXPECT_EQ(rows[0].synced, 0);
  EXPECT_EQ(rows[1].project_id, "proj-2");
  EXPECT_EQ(rows[1].started_at, "2024-03-05T10:12:00Z");
  EXPECT_EQ(rows[1].synced, 2);
  const auto idle = idle_rows();
  ASSERT_EQ(idle.size(), 1u);
  EXPECT_EQ(idle[0].slot, rows[0].id);
  EXPECT_EQ(idle[0].started_at, "2024-03-05T10:01:40Z");
  EXPECT_EQ(idle[0].ended_at, "2024-03-05T10:12:00Z");
  EXPECT_EQ(idle[0].duration, 620);
  EXPECT_GT(cells_.handle.sync_wake->count(), wakes);
  EXPECT_TRUE(actor().state().running);
  EXPECT_FALSE(actor().state().idle_window_opened);
  EXPECT_EQ(cells_.handle.project_id->get(), "proj-2");
  EXPECT_EQ(cells_.open_slot_id->get(), rows[1].id);
  EXPECT_EQ(logs.messages("audit"),
            (std::vector<std::string>{"IDLE_ANSWER decision=DISCARD idle_duration=620s response_latency=19s",
                                      "START_TRACKING by [IDLE]"}));
  EXPECT_EQ(ui_->payloads("timer-tick").back(),
            R"({"total_secs":100,"is_running":true,"project_id":"proj-2","on_break":false,"break_secs":0})");
}

TEST_F(IdleTest, KeepMakesTheSpanWorkAndTheChunksCatchUp) {
  pause_after_away();
  come_back_at("2024-03-05T10:11:40Z");
  tick_until("2024-03-05T10:12:00Z");
  log::LogCapture logs;
  ui_->clear();
  actor().on_message(TimerCommand::keep_idle_time());
  EXPECT_TRUE(actor().state().running);
  EXPECT_TRUE(cells_.handle.running->load());
  EXPECT_EQ(cells_.open_slot_id->get(), slots()[0].id);
  EXPECT_EQ(ui_->notices(), std::vector<std::string>{"Idle time has been kept as work time"});
  EXPECT_TRUE(called("restore main"));
  EXPECT_EQ(logs.messages("audit"),
            (std::vector<std::string>{"IDLE_ANSWER decision=KEEP idle_duration=620s response_latency=19s",
                                      "START_TRACKING by [IDLE]"}));
  EXPECT_EQ(ui_->payloads("timer-tick"),
            std::vector<std::string>{
                R"({"total_secs":720,"is_running":true,"project_id":"proj-1","on_break":false,"break_secs":0})"});
  tick(2);
  const auto rows = slots();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].duration_secs, 600);
  EXPECT_EQ(rows[0].closed_reason, "CARRIED_OVER");
  EXPECT_EQ(rows[1].started_at, "2024-03-05T10:10:00Z");
  EXPECT_TRUE(idle_rows().empty());
}

TEST_F(IdleTest, StopFromThePromptWritesTheWorkAndTheSpan) {
  pause_after_away();
  come_back_at("2024-03-05T10:11:40Z");
  log::LogCapture logs;
  actor().on_message(TimerCommand::stop());
  const auto rows = slots();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].duration_secs, 100);
  ASSERT_EQ(idle_rows().size(), 1u);
  EXPECT_EQ(idle_rows()[0].duration, 601);
  EXPECT_FALSE(actor().state().idle_window_opened);
  EXPECT_EQ(cells_.handle.project_id->get(), std::nullopt);
  EXPECT_EQ(logs.messages("audit"),
            (std::vector<std::string>{"IDLE_ANSWER decision=STOP idle_duration=601s response_latency=0s",
                                      "STOP_TRACKING by [IDLE]"}));
  EXPECT_EQ(ui_->payloads("timer-tick").back(),
            R"({"total_secs":100,"is_running":false,"project_id":null,"on_break":false,"break_secs":0})");
  // Start is taken again.
  start("proj-3");
  EXPECT_TRUE(actor().state().running);
}

// While a decision is pending the open row holds the work only, not the time after the last input
// that progress saves had already written: should the process end before the decision, start-up
// recovery releases the row as it stands.
TEST_F(IdleTest, WhileADecisionIsPendingTheOpenRowHoldsOnlyTheWork) {
  struct Case {
    const char* name;
    std::function<void()> pause;
  };
  const Case cases[] = {
      {"idle", [&] { tick_until("2024-03-05T10:06:40Z"); }},  // saved up to 10:06:00
      {"asleep",
       [&] {
         tick_until("2024-03-05T10:04:30Z");  // saved up to 10:04:00
         tick(1, std::chrono::hours{1});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(pool_->execute("DELETE FROM time_slots"));
    actor_.reset();
    clock_->set_utc(at("2024-03-05T10:00:00Z"));
    cells_.activity->last_activity_secs = 0;
    configure(KeepIdleMode::PROMPT);
    start();
    tick_until("2024-03-05T10:01:40Z");
    input();
    c.pause();
    ASSERT_TRUE(actor().state().idle_window_opened);
    const auto rows = slots();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].ended_at, "2024-03-05T10:01:40Z");
    EXPECT_EQ(rows[0].duration_secs, 100);
    EXPECT_EQ(rows[0].synced, 2);
  }
}

// A Stop that is no answer from the prompt (the tray, sign-out, expiry) still takes the prompt down.
TEST_F(IdleTest, StopFromElsewhereEndsThePromptOnTheDesktop) {
  pause_after_away();
  come_back_at("2024-03-05T10:11:40Z");
  ASSERT_TRUE(ui_->idle_visible());
  ASSERT_FALSE(ui_->main_enabled());
  stop();
  EXPECT_FALSE(ui_->idle_visible());
  EXPECT_TRUE(ui_->main_enabled());
}

TEST_F(IdleTest, KeepAfterMoreThanAnHourBecomesAStop) {
  pause_after_away();
  come_back_at("2024-03-05T11:02:41Z");
  log::LogCapture logs;
  actor().on_message(TimerCommand::keep_idle_time());
  EXPECT_FALSE(actor().state().running);
  EXPECT_FALSE(actor().state().idle_window_opened);
  EXPECT_TRUE(logs.contains("[timer] rejecting KeepIdleTime \u2014 abandoned session (idle 3662s > 3600s recovery "
                            "window): idle that long can never become WORK; degrading to Stop"));
  EXPECT_EQ(ui_->notices().back(),
            "You were away for over an hour \u2014 that time cannot be kept as work, so the timer was stopped.");
  EXPECT_TRUE(logs.contains("IDLE_ANSWER decision=STOP idle_duration=3662s response_latency=0s"));
  EXPECT_EQ(slots()[0].duration_secs, 100);
  EXPECT_EQ(idle_rows().size(), 1u);
}

TEST_F(IdleTest, ReadyAndDecisionsWithoutAPendingPromptAreIgnored) {
  start();
  log::LogCapture logs;
  actor().on_message(TimerCommand::idle_window_ready());
  actor().on_message(TimerCommand::resume_after_idle("proj-2"));
  actor().on_message(TimerCommand::keep_idle_time());
  EXPECT_TRUE(logs.contains("[timer] ignoring IdleWindowReady (idle_window_opened=false, idle_ui_visible=false)"));
  EXPECT_TRUE(logs.contains(
      "[timer] ignoring ResumeAfterIdle (running=true, idle_window_opened=false, project_id=Some(\"proj-1\"))"));
  EXPECT_EQ(slots().size(), 1u);
  EXPECT_TRUE(actor().state().running);
}

}  // namespace
}  // namespace tembrel::timer::testing
