// The idle handling of the timer actor on a real store: the pause at the timeout, as each mode
// has it, and the prompt on the member's return.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "timer/testing/idle_fixture.hpp"
#include "util/log.hpp"
#include "util/runtime/gate.hpp"

namespace tembrel::timer::testing {
namespace {

using db::models::KeepIdleMode;
namespace fs = std::filesystem;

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
