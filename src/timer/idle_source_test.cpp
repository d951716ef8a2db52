#include "timer/idle_source.hpp"

#include <gtest/gtest.h>

#include "util/log.hpp"

namespace tembrel::timer {
namespace {

// One tick of the idle clock: what goes in, what comes out, and the line it writes (if any).
struct Step {
  std::int64_t listener;
  std::optional<std::int64_t> os;
  std::int64_t idle;
  bool holding;
  const char* line;
};

TEST(IdleSeconds, TheSecondClockCountsAndHoldsOffInputTheListenerCannotSee) {
  const std::vector<Step> steps = {
      {120, std::nullopt, 120, false, nullptr},  // listener alone
      {250, 40, 40, false, nullptr},             // both below the threshold of 300
      {300, 20, 20, true,
       "[timer] idle held off: listener saw no input for 300s but the OS last-input clock is 20s old (threshold 300s) "
       "\u2014 input the listener cannot see (scroll wheel, another device, or injected by a program)"},
      {400, 90, 90, true, nullptr},
      {500, 310, 310, false,
       "[timer] idle held off \u2014 ended: OS clock reached the threshold after 500s of listener silence; the OS "
       "clock never got older than 310s"},
      {320, 5, 5, true, "[timer] idle held off: listener saw no input for 320s"},
      {10, 3, 3, false,
       "[timer] idle held off \u2014 ended: listener input resumed after 320s; the OS clock never got older than 5s"},
      {330, 1, 1, true, "[timer] idle held off: listener saw no input for 330s"},
      {340, std::nullopt, 340, false, nullptr},  // the second clock gone: the hold-off ends silently
  };
  HoldOff h;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto& s = steps[i];
    log::LogCapture logs;
    EXPECT_EQ(idle_seconds(s.listener, 300, s.os, h), s.idle) << "step " << i;
    EXPECT_EQ(h.active, s.holding) << "step " << i;
    if (s.line)
      EXPECT_TRUE(logs.contains(s.line)) << "step " << i;
    else
      EXPECT_TRUE(logs.messages().empty()) << "step " << i;
  }
}

}  // namespace
}  // namespace tembrel::timer
