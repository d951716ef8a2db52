#include "timer/idle_window.hpp"

#include <gtest/gtest.h>

#include "timer/testing/recording_timer_ui.hpp"

namespace tembrel::timer {
namespace {

TEST(IdleWindowLoad, TheMarkOnlyRisesAndFollowsTheGenerationReadAtTheEvent) {
  IdleWindowLoadState s;
  s.generation = 3;
  on_idle_page_load(s, IdlePageLoad::Started);
  EXPECT_EQ(s.current_stage(), 1u);
  on_idle_page_load(s, IdlePageLoad::Finished);
  on_idle_page_load(s, IdlePageLoad::Started);  // a repeated start does not lower it
  EXPECT_EQ(s.load_mark.load(), 14u);
  EXPECT_EQ(s.current_stage(), 2u);
  s.generation = 4;  // presented again: the old page's stage no longer counts
  EXPECT_EQ(s.current_stage(), 0u);
  on_idle_page_load(s, IdlePageLoad::Finished);  // late event of the old page, read with the new generation
  EXPECT_EQ(s.load_mark.load(), 18u);
}

TEST(OpenIdleWindow, NavigatesAnExistingWindowAndBuildsAMissingOne) {
  RecordingTimerUi ui;
  IdleWindowLoadState s;
  ASSERT_TRUE(open_idle_window(ui, s, 45, IdleReason::SLEEP_PAUSED));
  EXPECT_EQ(ui.window_calls(),
            (std::vector<std::string>{R"(eval window.location.href = "/idle?idle_secs=45&reason=SLEEP_PAUSED";)",
                                      "present", "idle-active true", "lock main", "focus"}));
  EXPECT_EQ(ui.notices(), std::vector<std::string>{"Timer paused \u2014 open Tembrel to keep or discard that time."});
  EXPECT_EQ(s.generation.load(), 1u);

  ui.clear();
  ui.set_idle_window(false);
  ASSERT_TRUE(open_idle_window(ui, s, 3700, IdleReason::PROMPT));
  EXPECT_EQ(ui.window_calls().front(), "build /idle?idle_secs=3700&reason=PROMPT");
  EXPECT_EQ(ui.notices(), std::vector<std::string>{"Timer paused after 61 min away \u2014 open Tembrel to keep or "
                                                   "discard that time."});
  EXPECT_EQ(s.generation.load(), 2u);

  ui.clear();
  ui.set_idle_window(false, "refused");
  EXPECT_FALSE(open_idle_window(ui, s, 10, IdleReason::PROMPT));
  EXPECT_EQ(ui.window_calls(), std::vector<std::string>{"build /idle?idle_secs=10&reason=PROMPT"});
  EXPECT_TRUE(ui.notices().empty());
  EXPECT_EQ(s.generation.load(), 2u);
}

}  // namespace
}  // namespace tembrel::timer
