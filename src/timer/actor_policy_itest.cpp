// The policy check of the running tick and its stop, and the wait for the application usage
// before a slot closes.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "support/wait_for.hpp"
#include "timer/testing/timer_fixture.hpp"
#include "util/log.hpp"
#include "util/runtime/notify.hpp"

namespace tembrel::timer::testing {
namespace {

// Stopped by the policy with a refused close: nothing may be announced as stopped.
TEST_F(ActorTest, PolicyStopAnnouncesOnlyARealStop) {
  start();
  tick(3);
  auto s = settings_->get();
  s.policy.canTrackTime = false;
  settings_->set(s);
  auto refusal = refuse("UPDATE");
  log::LogCapture logs;
  ui_->clear();
  tick(1);
  EXPECT_TRUE(actor().state().running);
  EXPECT_TRUE(ui_->payloads("tracking-stopped-by-policy").empty());
  EXPECT_TRUE(logs.messages("audit").empty());
  EXPECT_EQ(cells_.handle.project_id->get(), "proj-1");
  EXPECT_EQ(cells_.handle.sync_wake->count(), 0u);

  refusal.lift();
  logs.clear();
  tick(1);
  EXPECT_FALSE(actor().state().running);
  EXPECT_EQ(ui_->payloads("tracking-stopped-by-policy"), std::vector<std::string>{"\"NOT_ALLOWED\""});
  EXPECT_EQ(logs.messages("audit"),
            (std::vector<std::string>{"POLICY_STOPPED_TRACKING reason=NOT_ALLOWED", "STOP_TRACKING by [SYSTEM]"}));
  EXPECT_EQ(cells_.handle.project_id->get(), std::nullopt);
  EXPECT_EQ(cells_.handle.sync_wake->count(), 1u);
  EXPECT_EQ(cells_.handle.stopped->count(), 0u);
}

// The application tracker must have written its usage before the sync engine is woken.
TEST_F(ActorTest, PolicyStopFlushesUsageBeforeWakingSync) {
  auto in = inputs();
  in.flush_wait = std::chrono::seconds{2};
  actor_ = std::make_unique<TimerActor>(in);
  actor_->start_up();
  std::atomic<std::int64_t> wakes_at_flush{-1};
  std::atomic<bool> quit{false};
  std::thread tracker([&] {
    util::runtime::NotifyListener listening(cells_.app_usage_flush);
    while (!quit) {
      if (cells_.app_usage_flush->wait_blocking_for(std::chrono::milliseconds{20})) {
        wakes_at_flush = static_cast<std::int64_t>(cells_.handle.sync_wake->count());
        cells_.app_usage_flushed->notify_waiters();
      }
    }
  });
  EXPECT_TRUE(tembrel::testing::wait_for([&] { return cells_.app_usage_flush->has_listener(); }));
  start();
  tick(3);
  auto s = settings_->get();
  s.policy.allowedApps = db::models::AllowedApps::MOBILE_ONLY;
  settings_->set(s);
  tick(1);
  quit = true;
  tracker.join();
  EXPECT_FALSE(actor().state().running);
  EXPECT_EQ(wakes_at_flush.load(), 0);
  EXPECT_EQ(cells_.handle.sync_wake->count(), 1u);
}

// A daily limit stops tracking when it is reached, not while the open slot is counted twice.
TEST_F(ActorTest, DailyLimitStopsWhenReachedNotEarlier) {
  store_.insert(SlotRow{}
                    .project_id("p")
                    .profile_id(1)
                    .started_at("2024-03-05T08:00:00Z")
                    .ended_at("2024-03-05T08:50:00Z")
                    .duration_secs(3000)
                    .started_at_local_date("2024-03-05"));
  auto s = settings_->get();
  s.policy.dailyLimitHours = 1.0;
  settings_->set(s);
  start();
  tick(599);
  EXPECT_TRUE(actor().state().running) << "stopped early";
  tick(1);
  EXPECT_FALSE(actor().state().running);
  EXPECT_EQ(ui_->payloads("tracking-stopped-by-policy"), std::vector<std::string>{"\"DAILY_LIMIT_REACHED\""});
  std::int64_t total = 0;
  for (const auto& r : slots()) total += r.duration_secs;
  EXPECT_EQ(total, 3600);
}

TEST_F(ActorTest, DefaultPolicyNeverReadsUsage) {
  start();
  tick(120);
  EXPECT_TRUE(actor().state().running);
  EXPECT_FALSE(actor().state().usage_checked_at.has_value());
}

// The first policy check of a new day (and of a new week) reads that day's usage, not the
// figures cached before midnight.
TEST_F(ActorTest, MidnightStartsThePolicyFromTheNewDaysUsage) {
  struct Case {
    const char* name;
    const char* day;       // the day before midnight; 2024-03-10 is a Sunday
    bool weekly;
  };
  const Case cases[] = {{"daily limit", "2024-03-05", false}, {"weekly limit, week starts Monday", "2024-03-10", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(pool_->execute("DELETE FROM time_slots"));
    actor_.reset();
    store_.insert(SlotRow{}
                      .project_id("p")
                      .profile_id(1)
                      .started_at(std::string(c.day) + "T20:00:00Z")
                      .ended_at(std::string(c.day) + "T20:59:50Z")
                      .duration_secs(3590)
                      .started_at_local_date(c.day));
    auto s = db::models::default_tracking_settings();
    if (c.weekly)
      s.policy.weeklyLimitHours = 1.0;
    else
      s.policy.dailyLimitHours = 1.0;
    settings_->set(s);
    clock_->set_utc(at(std::string(c.day) + "T23:59:55Z"));
    start();
    tick(25);
    EXPECT_TRUE(actor().state().running);
    EXPECT_TRUE(ui_->payloads("tracking-stopped-by-policy").empty());
    stop();
  }
}

// Without an application tracker no flush is answered, so nothing waits for one: with the real
// two-second wait, a Stop after a long range, its chunk and day rollovers do not wait at all.
// With a tracker listening, its answer ends the wait.
TEST_F(ActorTest, UsageFlushWaitsOnlyForARunningTracker) {
  auto in = inputs();
  in.flush_wait = std::chrono::hours{1};
  actor_ = std::make_unique<TimerActor>(in);
  actor_->start_up();
  // True when `work` ended without a long wait; a wait it hangs in is then ended by answering.
  auto run = [&](std::function<void()> work) {
    auto done = std::async(std::launch::async, std::move(work));
    const bool prompt = done.wait_for(std::chrono::seconds{30}) == std::future_status::ready;
    (void)tembrel::testing::wait_for([&] {
      if (done.wait_for(std::chrono::seconds{0}) == std::future_status::ready) return true;
      cells_.app_usage_flushed->notify_waiters();
      return false;
    });
    return prompt;
  };
  clock_->set_utc(at("2024-03-05T23:59:00Z"));
  ASSERT_TRUE(run([&] {
    start();
    tick(70);  // midnight
    clock_->advance(std::chrono::seconds{900});
    stop();
  })) << "waited for a flush nobody answers";
  EXPECT_EQ(stored_secs(), 970);

  std::atomic<int> answered{0};
  std::atomic<bool> quit{false};
  std::thread tracker([&] {
    util::runtime::NotifyListener listening(cells_.app_usage_flush);
    while (!quit) {
      if (cells_.app_usage_flush->wait_blocking_for(std::chrono::milliseconds{20})) {
        ++answered;
        cells_.app_usage_flushed->notify_waiters();
      }
    }
  });
  EXPECT_TRUE(tembrel::testing::wait_for([&] { return cells_.app_usage_flush->has_listener(); }));
  EXPECT_TRUE(run([&] {
    start();
    tick(3);
    stop();
  }));
  quit = true;
  tracker.join();
  EXPECT_EQ(answered.load(), 1);
}

}  // namespace
}  // namespace tembrel::timer::testing
