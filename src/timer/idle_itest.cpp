// The idle and sleep handling of the timer actor on a real store: the pause, the prompt's
// presentation and tear-down, and the member's decisions.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "timer/test_fixture.hpp"
#include "util/log.hpp"
#include "util/runtime/gate.hpp"
#include "util/runtime/notify.hpp"

namespace tembrel::timer::testing {
namespace {

using db::models::KeepIdleMode;
namespace fs = std::filesystem;

std::uint64_t unix_secs(util::UtcTime t) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
}

class IdleTest : public TimerFixture {
 protected:
  void configure(KeepIdleMode mode, std::uint64_t timeout = 300) {
    auto s = settings_->get();
    s.idle_detection_enabled = true;
    s.keep_idle_mode = mode;
    s.idle_timeout_seconds = timeout;
    settings_->set(s);
  }
  // The listener saw input in this second.
  void input() { cells_.activity->last_activity_secs = unix_secs(clock_->now_utc()); }
  // One-second ticks until the clock reads `t`.
  void tick_until(std::string_view t) {
    while (clock_->now_utc() < at(t)) tick();
  }
  struct IdleRow {
    std::int64_t slot = 0;
    std::string started_at, ended_at;
    std::int64_t duration = 0;
  };
  std::vector<IdleRow> idle_rows() {
    std::vector<IdleRow> out;
    auto rows = pool_->fetch_all("SELECT time_slot_id, started_at, ended_at, duration_secs FROM idle_periods ORDER BY id");
    if (!rows) return out;
    for (auto& r : *rows)
      out.push_back({std::get<std::int64_t>(r[0]), std::get<std::string>(r[1]), std::get<std::string>(r[2]),
                     std::get<std::int64_t>(r[3])});
    return out;
  }
  fs::path screenshot(std::int64_t slot, std::string_view taken_at) {
    const auto path = store_.dir().path() / fmt::format("shot-{}.jpg", taken_at.substr(11, 8));
    std::ofstream(path) << "jpeg";
    store_.insert(
        tembrel::testing::ScreenshotRow{}.time_slot_id(slot).file_path(path.string()).taken_at(std::string(taken_at)));
    return path;
  }
  std::vector<std::int64_t> screenshot_states() {
    std::vector<std::int64_t> out;
    if (auto rows = pool_->fetch_all("SELECT synced FROM screenshots ORDER BY id"))
      for (auto& r : *rows) out.push_back(std::get<std::int64_t>(r[0]));
    return out;
  }
  bool called(std::string_view what) {
    for (const auto& c : ui_->window_calls())
      if (c == what) return true;
    return false;
  }
  // Runs until the idle pause: input at 10:01:40, nothing after.
  void pause_after_away(KeepIdleMode mode = KeepIdleMode::PROMPT) {
    configure(mode);
    start();
    tick_until("2024-03-05T10:01:40Z");
    input();
    tick_until("2024-03-05T10:06:40Z");
  }
  // The member comes back at `t` and the window opens on the next tick.
  void come_back_at(std::string_view t) {
    tick_until(t);
    input();
    tick();
  }
};

TEST_F(IdleTest, PromptPausesAtTheTimeoutAndAsksWhenTheMemberReturns) {
  configure(KeepIdleMode::PROMPT);
  start();
  const auto slot = slots()[0].id;
  tick_until("2024-03-05T10:01:40Z");
  input();
  const auto kept_shot = screenshot(slot, "2024-03-05T10:01:00Z");
  const auto idle_shot = screenshot(slot, "2024-03-05T10:03:00Z");
  tick_until("2024-03-05T10:06:39Z");
  EXPECT_TRUE(actor().state().running);
  log::LogCapture logs;
  ui_->clear();
  tick();  // 300 s after the last input
  EXPECT_FALSE(actor().state().running);
  EXPECT_TRUE(actor().state().idle_window_opened);
  EXPECT_FALSE(cells_.handle.running->load());
  EXPECT_FALSE(cells_.activity->tracking.load());
  EXPECT_EQ(cells_.open_slot_id->get(), std::nullopt);
  EXPECT_EQ(actor().state().idle_started_at, at("2024-03-05T10:01:40Z"));
  EXPECT_TRUE(logs.contains("[timer] idle: 300s \u2014 mode=Prompt active_seconds=0, pausing"));
  EXPECT_EQ(logs.messages("audit"),
            std::vector<std::string>{"IDLE_DETECTED threshold=300s idle=300s mode=PROMPT active_seconds=0"});
  // The time shown stops at the last input; the screenshot taken while away is gone.
  EXPECT_EQ(ui_->payloads("timer-tick"),
            std::vector<std::string>{
                R"({"total_secs":100,"is_running":false,"project_id":null,"on_break":false,"break_secs":0})"});
  EXPECT_EQ(screenshot_states(), (std::vector<std::int64_t>{0, 3}));
  EXPECT_TRUE(fs::exists(kept_shot));
  EXPECT_FALSE(fs::exists(idle_shot));
  // No window while the member is away.
  tick_until("2024-03-05T10:11:40Z");
  EXPECT_TRUE(ui_->window_calls().empty());
  EXPECT_TRUE(ui_->payloads("timer-idle-update").empty());

  logs.clear();
  input();
  tick();  // 10:11:41, ten minutes after the last input
  EXPECT_EQ(ui_->window_calls(),
            (std::vector<std::string>{R"(eval window.location.href = "/idle?idle_secs=601&reason=PROMPT";)",
                                      "present", "idle-active true", "lock main", "focus"}));
  EXPECT_EQ(ui_->notices(), std::vector<std::string>{"Timer paused after 10 min away \u2014 open Tembrel to keep or "
                                                     "discard that time."});
  EXPECT_EQ(cells_.handle.idle_window_state->generation.load(), 1u);
  EXPECT_EQ(cells_.activity->idle_windows_presented.load(), 1u);
  EXPECT_TRUE(logs.contains(
      "[timer] user returned \u2014 opening idle window keep_idle_mode=Prompt reason=Prompt idle_secs=601"));
  EXPECT_EQ(logs.messages("audit"), std::vector<std::string>{"IDLE_WAKE by [IDLE]"});
  EXPECT_FALSE(ui_->main_enabled());
  tick(2);
  EXPECT_EQ(ui_->payloads("timer-idle-update"),
            (std::vector<std::string>{R"({"idle_secs":602,"reason":"PROMPT"})", R"({"idle_secs":603,"reason":"PROMPT"})"}));
  EXPECT_TRUE(ui_->payloads("timer-tick").size() == 1u);  // only the pause's
}

// Activity sensing runs from a Start until the timer is stopped: a pending idle decision keeps it
// running, as the member's return is seen through it.
TEST_F(IdleTest, TheTimerStaysActiveThroughAnIdleDecisionUntilItIsStopped) {
  const auto& active = *cells_.handle.timer_active;
  EXPECT_FALSE(active.is_open());
  pause_after_away();
  EXPECT_FALSE(cells_.activity->tracking.load());
  EXPECT_TRUE(active.is_open());
  EXPECT_EQ(actor().tick_pace(clock_->now_utc()), std::chrono::seconds{1}) << "the prompt's ticks keep their pace";
  come_back_at("2024-03-05T10:11:40Z");
  actor().on_message(TimerCommand::keep_idle_time());
  EXPECT_TRUE(active.is_open());
  tick_until("2024-03-05T10:20:00Z");
  EXPECT_TRUE(active.is_open());
  stop();
  EXPECT_FALSE(active.is_open());
  start();
  EXPECT_TRUE(active.is_open());
}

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

TEST_F(IdleTest, AlwaysKeepsIdleTimeWhenTheChunkHadActivity) {
  configure(KeepIdleMode::ALWAYS);
  start();
  input();
  cells_.activity->active_seconds = 5;
  log::LogCapture logs;
  tick(299);
  EXPECT_TRUE(logs.messages("audit").empty());
  tick(5);  // the idle time reaches the timeout once, and is kept
  EXPECT_TRUE(actor().state().running);
  EXPECT_TRUE(logs.contains("[timer] idle: 300s \u2014 mode=ALWAYS, keeping time"));
  EXPECT_EQ(logs.messages("audit"),
            std::vector<std::string>{"IDLE_DETECTED threshold=300s idle=300s mode=ALWAYS active_seconds=5"});
  EXPECT_EQ(ui_->notices(), std::vector<std::string>{"Your organization keeps idle time as work"});
  EXPECT_EQ(cells_.activity->always_kept_count.load(), 1u);
}

struct ModeCase {
  KeepIdleMode mode;
  std::uint32_t active_seconds;
  const char* reason;
  bool keep_refused;
};

class IdleModeTest : public IdleTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(IdleModeTest, PausesWithItsReasonAndKeepsOnlyWhatTheModeAllows) {
  const auto& c = GetParam();
  configure(c.mode);
  start();
  tick_until("2024-03-05T10:01:40Z");
  input();
  cells_.activity->active_seconds = c.active_seconds;
  tick_until("2024-03-05T10:06:40Z");
  ASSERT_TRUE(actor().state().idle_window_opened);
  come_back_at("2024-03-05T10:08:00Z");
  EXPECT_TRUE(called(fmt::format(R"(eval window.location.href = "/idle?idle_secs=381&reason={}";)", c.reason)));
  log::LogCapture logs;
  ui_->clear();
  actor().on_message(TimerCommand::keep_idle_time());
  EXPECT_EQ(actor().state().running, !c.keep_refused);
  if (!c.keep_refused) return;
  EXPECT_TRUE(logs.contains("[timer] rejecting KeepIdleTime \u2014 idle reason AutoDiscarded is discard-only "
                            "(idle/sleep must never become WORK)"));
  // The refusal must not lose the prompt: the window is taken down and comes back with the member.
  EXPECT_EQ(ui_->window_calls(), (std::vector<std::string>{"idle-active false", "close", "restore main"}));
  EXPECT_FALSE(actor().state().idle_ui_visible);
  tick(3);
  EXPECT_TRUE(ui_->payloads("timer-idle-update").empty());
  input();
  tick();
  EXPECT_TRUE(called(R"(build /idle?idle_secs=385&reason=AUTO_DISCARDED)"));
  EXPECT_TRUE(actor().state().idle_ui_visible);
  actor().on_message(TimerCommand::resume_after_idle("proj-1"));
  EXPECT_TRUE(actor().state().running);
}

INSTANTIATE_TEST_SUITE_P(Modes, IdleModeTest,
                         ::testing::Values(ModeCase{KeepIdleMode::PROMPT, 0, "PROMPT", false},
                                           ModeCase{KeepIdleMode::ALWAYS, 0, "AUTO_KEPT", false},
                                           ModeCase{KeepIdleMode::NEVER, 7, "AUTO_DISCARDED", true}));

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

struct DeadlineCase {
  const char* what;
  int stage;  // 0 never loaded, 1 started, 2 finished
  bool confirmed;
  int torn_down_after;  // seconds; 0: never
  const char* line;
};

class IdleDeadlineTest : public IdleTest, public ::testing::WithParamInterface<DeadlineCase> {};

TEST_P(IdleDeadlineTest, AnUnconfirmedWindowIsTornDownAndReportedOnce) {
  const auto& c = GetParam();
  pause_after_away();
  come_back_at("2024-03-05T10:11:40Z");
  auto& state = *cells_.handle.idle_window_state;
  if (c.stage >= 1) on_idle_page_load(state, IdlePageLoad::Started);
  if (c.stage >= 2) on_idle_page_load(state, IdlePageLoad::Finished);
  if (c.confirmed) actor().on_message(TimerCommand::idle_window_ready());
  log::LogCapture logs;
  int torn = 0;
  for (int s = 1; s <= 70 && !torn; ++s) {
    tick();
    if (!actor().state().idle_ui_visible) torn = s;
  }
  EXPECT_EQ(torn, c.torn_down_after) << c.what;
  if (!torn) return;
  EXPECT_TRUE(logs.contains(c.line)) << c.what;
  EXPECT_EQ(state.dismissed_generation.load(), state.generation.load());
  EXPECT_TRUE(called("close"));
  EXPECT_TRUE(ui_->main_enabled());
  ASSERT_EQ(ui_->reports().size(), 1u);
  EXPECT_NE(ui_->reports()[0].find("Idle window never confirmed within"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Stages, IdleDeadlineTest,
    ::testing::Values(
        DeadlineCase{"never loaded", 0, false, 15,
                     "[timer] idle window not confirmed within 15s (fault=never_loaded, page_load=never) \u2014 tearing "
                     "down; will re-present on user activity"},
        DeadlineCase{"load started", 1, false, 60,
                     "[timer] idle window not confirmed within 60s (fault=loading_stalled, page_load=started)"},
        DeadlineCase{"loaded", 2, false, 60,
                     "[timer] idle window not confirmed within 60s (fault=page_never_confirmed, page_load=finished)"},
        DeadlineCase{"confirmed", 2, true, 0, ""}));

TEST_F(IdleTest, AtMostThreeReportsAboutUnconfirmedWindowsPerRun) {
  pause_after_away();
  for (int round = 0; round < 4; ++round) {
    input();
    tick();
    ASSERT_TRUE(actor().state().idle_ui_visible);
    tick(15);
    ASSERT_FALSE(actor().state().idle_ui_visible);
  }
  EXPECT_EQ(ui_->reports().size(), 3u);
  EXPECT_EQ(ui_->reports()[0],
            "Idle window never confirmed within 15s (mode=Prompt, fault=never_loaded, page_load=never) \u2014 torn "
            "down, will re-present on user activity");
}

TEST_F(IdleTest, AWindowThatCannotBeBuiltIsTriedAgainNextTick) {
  pause_after_away();
  ui_->set_idle_window(false, "no display");
  log::LogCapture logs;
  input();
  tick();
  EXPECT_TRUE(logs.contains("[timer] failed to open idle window: no display \u2014 deferring"));
  EXPECT_TRUE(logs.contains("[timer] idle window deferred \u2014 retrying on next tick"));
  ui_->set_idle_window(false);
  tick();
  EXPECT_TRUE(actor().state().idle_ui_visible);
  EXPECT_EQ(cells_.handle.idle_window_state->generation.load(), 1u);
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

TEST_F(IdleTest, TheHookClockHoldsOffWhatTheListenerMissedAndDecidesTheIdleSeconds) {
  std::optional<std::uint64_t> hook_idle = 10;
  check_input_hook_ = [&](std::uint64_t) { return hook_idle; };
  configure(KeepIdleMode::PROMPT);
  start();
  log::LogCapture logs;
  tick(400);  // the listener saw nothing, the hook saw input 10 s ago
  EXPECT_TRUE(actor().state().running);
  EXPECT_TRUE(logs.contains("[timer] idle held off: listener saw no input for 300s but the OS last-input clock is 10s "
                            "old (threshold 300s)"));
  hook_idle = 300;
  tick();
  EXPECT_FALSE(actor().state().running);
  EXPECT_TRUE(logs.contains("IDLE_DETECTED threshold=300s idle=300s mode=PROMPT active_seconds=0"));
}

TEST_F(IdleTest, IdleDetectionOffNeverPausesButSleepStillDoes) {
  auto s = settings_->get();
  s.idle_detection_enabled = false;
  settings_->set(s);
  start();
  tick(900);
  EXPECT_TRUE(actor().state().running);
  log::LogCapture logs;
  tick(1, std::chrono::minutes{1});
  EXPECT_FALSE(actor().state().running);
  EXPECT_TRUE(logs.contains("[timer] sleep gap (60s, is_overnight=false) \u2014 pausing timer despite "
                            "idle_detection=false (sleep is never WORK)"));
}

}  // namespace
}  // namespace tembrel::timer::testing
