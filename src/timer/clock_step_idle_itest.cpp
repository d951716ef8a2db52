// Idle detection across a step of the wall clock, with the input hook in the fixture as the
// program has it: the member types through a clock set back, set forward or put right again and
// is never taken for idle; a suspend of the machine still pauses and prompts. No second is lost.
#include <gtest/gtest.h>

#include "db/testing/raw_rows.hpp"
#include "timer/testing/hooked_fixture.hpp"
#include "util/log.hpp"

namespace tembrel::timer::testing {
namespace {

using std::chrono::hours;
using std::chrono::seconds;

class HookedIdleTest : public HookedTimerFixture {
 protected:
  HookedIdleTest() {
    auto s = settings_->get();
    s.idle_detection_enabled = true;
    s.keep_idle_mode = db::models::KeepIdleMode::PROMPT;
    s.idle_timeout_seconds = 300;
    settings_->set(s);
  }
  // `secs` seconds of typing, a tick after each.
  void work(int secs) {
    for (int i = 0; i < secs; ++i) {
      type();
      tick();
    }
    real_ += secs;
  }
  std::int64_t idle_secs() {
    auto row = db::testing::fetch_optional(*pool_, "SELECT COALESCE(SUM(duration_secs), 0) FROM idle_periods");
    return row && *row ? std::get<std::int64_t>((**row)[0]) : -1;
  }

  std::int64_t real_ = 0;
};

TEST_F(HookedIdleTest, AStepOfTheClockIsNoIdleTimeASuspendIs) {
  struct Case {
    const char* name;
    // A hundred seconds of typing before and after each; the first tick after it comes before the
    // member's next key.
    std::vector<std::function<void()>> moves;
    bool prompts;
  };
  const auto back = [&] { clock_->set_utc(clock_->now_utc() - hours{1}); };
  const auto forward = [&] { clock_->set_utc(clock_->now_utc() + hours{1}); };
  const auto suspend = [&] {
    clock_->suspend(hours{1});
    real_ += 3600;
  };
  const Case cases[] = {
      {"set back an hour", {back}, false},
      {"set forward an hour, no suspend", {forward}, false},
      {"set back an hour, then put right", {back, forward}, false},
      {"suspended for an hour", {suspend}, true},
  };
  ASSERT_NE(hook_->hook_generation(), 0u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(pool_->execute("DELETE FROM idle_periods"));
    ASSERT_TRUE(pool_->execute("DELETE FROM time_slots"));
    actor_.reset();
    ui_->clear();
    clock_->set_utc(at("2024-03-05T10:00:00Z"));
    real_ = 0;
    log::LogCapture logs;
    start();
    work(100);
    for (const auto& move : c.moves) {
      move();
      tick();
      ++real_;
      work(100);
    }
    EXPECT_EQ(actor().state().running, !c.prompts);
    EXPECT_EQ(ui_->idle_visible(), c.prompts) << "the idle window";
    EXPECT_EQ(logs.contains("[timer] idle: "), false) << "an idle pause";
    EXPECT_EQ(logs.contains("[timer] sleep gap detected"), c.prompts);
    stop();
    // Every second is work, or, across the suspend, work up to it and the time away after it.
    EXPECT_EQ(stored_secs() + idle_secs(), real_);
    EXPECT_EQ(idle_secs() > 0, c.prompts);
  }
}

}  // namespace
}  // namespace tembrel::timer::testing
