#include "sync/actor.hpp"

#include <deque>
#include <thread>

#include <gtest/gtest.h>

#include "util/runtime/testing/virtual_runtime.hpp"
#include "util/runtime/notify.hpp"

namespace tembrel::sync {
namespace {

using namespace std::chrono_literals;
using util::runtime::Task;

TEST(Backoff, DoublesUpToFiveMinutes) {
  const std::pair<std::uint32_t, long> table[] = {{1, 60}, {2, 120}, {3, 240}, {4, 300}, {5, 300}, {9, 300}, {40, 300}};
  for (auto [n, secs] : table) EXPECT_EQ(backoff_delay(n).count(), secs) << n;
}

struct SyncLoopTest : ::testing::Test {
  util::runtime::VirtualRuntime rt;
  util::runtime::Notify wake;
  std::shared_ptr<api::OnlineStatusCache> online = std::make_shared<api::OnlineStatusCache>();
  bool probe_answer = false;
  std::deque<bool> outcomes;  // failed flags of the next cycles; afterwards cycles succeed
  std::function<void()> during_cycle;
  std::vector<double> cycle_at;  // seconds since start
  std::vector<std::uint32_t> failures_given;
  std::vector<std::pair<std::string, std::string>> events;
  std::vector<double> gui_checks;
  util::MonoTime t0 = rt.clock().now_mono();

  double now() const { return std::chrono::duration<double>(rt.clock().now_mono() - t0).count(); }

  void start() {
    SyncLoopEnv env;
    env.timers = &rt.timers();
    env.probe = [this]() -> Task<bool> { co_return probe_answer; };
    env.cycle = [this](bool& last_online, std::uint32_t failures) -> Task<bool> {
      cycle_at.push_back(now());
      failures_given.push_back(failures);
      last_online = true;
      if (during_cycle) during_cycle();
      bool failed = false;
      if (!outcomes.empty()) {
        failed = outcomes.front();
        outcomes.pop_front();
      }
      co_return failed;
    };
    env.online_status = online;
    env.emit_all = [this](std::string_view e, const nlohmann::ordered_json& p) { events.emplace_back(e, p.dump()); };
    env.wake = &wake;
    env.check_gui_handles = [this](std::string_view) { gui_checks.push_back(now()); };
    rt.spawn(run_sync_loop(env), "sync-loop");
    rt.run_until_idle();
  }
};

TEST_F(SyncLoopTest, FirstProbeAfterOneSecondThenCyclesWithBackoff) {
  outcomes = {true, true, true, true, true, false, false};
  start();
  EXPECT_EQ(online->get(), std::nullopt);
  EXPECT_TRUE(events.empty());
  rt.advance(1s);
  ASSERT_GE(events.size(), 1u);
  EXPECT_EQ(events[0], (std::pair<std::string, std::string>{"connectivity-changed", "false"}));
  EXPECT_EQ(cycle_at, std::vector<double>{1});
  EXPECT_EQ(online->get(), true);  // as the cycle left it

  rt.advance(60s + 120s + 240s + 300s + 300s + 30s + 30s);
  EXPECT_EQ(cycle_at, (std::vector<double>{1, 61, 181, 421, 721, 1021, 1051, 1081}));
  EXPECT_EQ(failures_given, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 0, 0}));
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"connectivity-changed", "false"}, {"sync-failed", "1"}, {"sync-failed", "2"}, {"sync-failed", "3"},
      {"sync-failed", "4"},              {"sync-failed", "5"}, {"sync-recovered", "null"}};
  EXPECT_EQ(events, expected);
}

TEST_F(SyncLoopTest, AFailureAfterASuccessCountsFromOneAgain) {
  outcomes = {true, false, true};
  start();
  rt.advance(1s + 60s + 30s);
  EXPECT_EQ(cycle_at, (std::vector<double>{1, 61, 91}));
  EXPECT_EQ(events.back(), (std::pair<std::string, std::string>{"sync-failed", "1"}));
}

TEST_F(SyncLoopTest, WakeEndsAWaitAtOnceAndAWakeDuringACycleIsKept) {
  outcomes = {true};
  start();
  rt.advance(1s);
  rt.advance(10s);
  wake.notify_one();  // while backing off
  rt.run_until_idle();
  EXPECT_EQ(cycle_at, (std::vector<double>{1, 11}));
  EXPECT_EQ(failures_given.back(), 1u) << "a wake does not reset the failure count";

  int stops = 1;
  during_cycle = [this, &stops] {  // the timer stops while a cycle runs
    if (stops-- > 0) wake.notify_one();
  };
  rt.advance(30s);
  EXPECT_EQ(cycle_at.size(), 4u);
  EXPECT_EQ(cycle_at[2], 41);
  EXPECT_EQ(cycle_at[3], 41);
  wake.notify_one();
  wake.notify_one();  // several before a wait count as one
  rt.run_until_idle();
  EXPECT_EQ(cycle_at.size(), 6u);
  rt.advance(29s);
  EXPECT_EQ(cycle_at.size(), 6u);
  rt.advance(1s);
  EXPECT_EQ(cycle_at.size(), 7u);
}

TEST_F(SyncLoopTest, HandleCheckOnTheFirstAndEveryTwentiethCycle) {
  start();
  rt.advance(1s + 30s * 45);
  EXPECT_EQ(gui_checks, (std::vector<double>{1, 1 + 30 * 20, 1 + 30 * 40}));
}

}  // namespace
}  // namespace tembrel::sync
