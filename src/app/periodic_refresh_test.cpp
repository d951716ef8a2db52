// The schedule of the background refreshes on virtual time: the first delays derived from the
// data folder, the periods, and a run that outlasts its period.
#include "app/periodic_refresh.hpp"

#include <gtest/gtest.h>

#include "app/testing/app_fixture.hpp"
#include "util/log.hpp"
#include "util/runtime/testing/virtual_runtime.hpp"

namespace tembrel::app {
namespace {

using namespace std::chrono_literals;
namespace rt = util::runtime;

TEST(JitterDelay, IsTheFnv1aHashOfTheTextModuloThePeriod) {
  struct Case {
    std::string text;
    std::int64_t settings;  // modulo 300
    std::int64_t projects;  // modulo 1800
  };
  const std::vector<Case> cases = {
      {"", 137, 437},          // the offset basis itself, 0xcbf29ce484222325
      {"a", 196, 196},         // 0xaf63dc4c8601ec8c
      {"foobar", 168, 168},    // 0x85944171f73967e8
      {"/home/member/.local/share/io.tembrel.app", 29, 1229},
      {"projects:/home/member/.local/share/io.tembrel.app", 55, 55},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jitter_delay(c.text, kSettingsRefreshPeriod).count(), c.settings) << c.text;
    EXPECT_EQ(jitter_delay(c.text, kProjectsRefreshPeriod).count(), c.projects) << c.text;
  }
}

// Records when each run starts and ends, relative to the start, and how many overlap.
struct Runs {
  util::MonoTime t0;
  std::vector<std::int64_t> starts;
  int running = 0;
  int most_at_once = 0;
};

TEST(PeriodicTask, FirstAfterItsDelayThenOnThePeriodSkippingTicksMissedWhileBusy) {
  rt::VirtualRuntime runtime;
  Runs runs{runtime.clock().now_mono()};
  auto& timers = runtime.timers();
  auto run = [&]() -> rt::Task<void> {
    runs.starts.push_back(std::chrono::duration_cast<std::chrono::seconds>(runtime.clock().now_mono() - runs.t0).count());
    ++runs.running;
    runs.most_at_once = std::max(runs.most_at_once, runs.running);
    // The third run takes 700 s: two ticks (at 940 and 1240 s) fall due while it works.
    if (runs.starts.size() == 3) co_await timers.sleep_for(700s);
    --runs.running;
  };
  runtime.spawn(run_periodic(timers, 29s, kSettingsRefreshPeriod, run));
  runtime.advance(28s);
  EXPECT_TRUE(runs.starts.empty());
  runtime.advance(1s);
  runtime.advance(1700s);
  // 29, 329, 629 (busy until 1329), the missed ticks once at 1329, then 1529 on the grid again.
  EXPECT_EQ(runs.starts, (std::vector<std::int64_t>{29, 329, 629, 1329, 1529}));
  EXPECT_EQ(runs.most_at_once, 1);
}

TEST(OneShotTasks, ThePermissionRecordIsWrittenOnceHalfASecondAfterStart) {
  rt::VirtualRuntime runtime;
  testing::AppFixture shell;
  RefreshTaskEnv env{shell.app(), api::ApiConfig::built_in(), &shell.token_store(), &runtime.timers()};
  log::LogCapture logs;
  runtime.spawn(audit_accessibility_at_start(env));
  // The backfill finds no pool registered and ends at once after its 2 seconds, asking nothing.
  runtime.spawn(backfill_org_member_id(env));
  runtime.advance(499ms);
  EXPECT_TRUE(logs.messages("audit").empty());
  runtime.advance(1ms);
  runtime.advance(10s);
  EXPECT_EQ(logs.messages("audit"), std::vector<std::string>{"ACCESSIBILITY_STATUS granted"});
  EXPECT_TRUE(shell.emitted_names().empty());
}

}  // namespace
}  // namespace tembrel::app
