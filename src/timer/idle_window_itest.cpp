// The idle window's presentation: a window that never says it is ready is torn down and
// reported, one that cannot be built is tried again.
#include <gtest/gtest.h>

#include "timer/testing/idle_fixture.hpp"
#include "util/log.hpp"

namespace tembrel::timer::testing {
namespace {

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

}  // namespace
}  // namespace tembrel::timer::testing
