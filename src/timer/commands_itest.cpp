#include "timer/commands.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "timer/testing/timer_fixture.hpp"
#include "util/log.hpp"

namespace tembrel::timer::testing {
namespace {

class CommandsTest : public TimerFixture {
 protected:
  StartContext ctx(std::optional<std::int64_t> profile = 1) {
    StartContext c;
    c.pool = pool_;
    c.clock = clock_;
    c.current_profile_id = [this, profile] {
      ++profile_reads_;
      return profile;
    };
    c.send_timeout = std::chrono::milliseconds{50};
    // No actor takes the Starts here unless a test runs one.
    c.answer_timeout = std::chrono::milliseconds{50};
    return c;
  }
  void set_policy(const db::models::TrackingPolicy& p) {
    auto s = settings_->get();
    s.policy = p;
    settings_->set(s);
  }
  int profile_reads_ = 0;
};

// 2024-03-05 is a Tuesday.
TEST_F(CommandsTest, EachRefusalCodeRefusesWithItsMessage) {
  store_.insert(SlotRow{}
                    .project_id("p")
                    .profile_id(1)
                    .started_at("2024-03-04T09:00:00Z")
                    .duration_secs(3600)
                    .synced(SyncState::Synced)
                    .started_at_local_date("2024-03-04"));
  auto policy = [](auto f) {
    db::models::TrackingPolicy p;
    f(p);
    return p;
  };
  struct Case {
    db::models::TrackingPolicy policy;
    std::optional<std::int64_t> profile;
    const char* code;
  };
  const Case cases[] = {
      {policy([](auto& p) { p.canTrackTime = false; }), std::nullopt, "NOT_ALLOWED"},
      {policy([](auto& p) { p.allowedApps = db::models::AllowedApps::MOBILE_ONLY; }), 1, "DESKTOP_NOT_ALLOWED"},
      {policy([](auto& p) { p.disabledTrackingDays = {"TUESDAY"}; }), 1, "WEEKDAY_LOCKED"},
      {policy([](auto& p) { p.dailyLimitHours = 0.0; }), 1, "DAILY_LIMIT_REACHED"},
      {policy([](auto& p) { p.weeklyLimitHours = 1.0; }), 1, "WEEKLY_LIMIT_REACHED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    set_policy(c.policy);
    log::LogCapture logs;
    auto r = start_worker_timer(cells_.handle, ctx(c.profile), *settings_, "proj-1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_json().dump(),
              fmt::format(R"({{"reason":"{}","message":"The organization's tracking policy refused this Start: {}"}})",
                          c.code, c.code));
    EXPECT_EQ(logs.messages("audit"), std::vector<std::string>{fmt::format("START_REFUSED reason={}", c.code)});
    EXPECT_EQ(cells_.inbox->size(), 0u);
  }
  EXPECT_EQ(slots().size(), 1u);
}

TEST_F(CommandsTest, AllowedStartsAreQueued) {
  // Defaults: neither the profile nor the store is read.
  ASSERT_TRUE(start_worker_timer(cells_.handle, ctx(), *settings_, "proj-1"));
  EXPECT_EQ(profile_reads_, 0);
  // A limit needs a profile: without one it is not checked.
  db::models::TrackingPolicy p;
  p.dailyLimitHours = 0.0;
  set_policy(p);
  log::LogCapture logs;
  ASSERT_TRUE(start_worker_timer(cells_.handle, ctx(std::nullopt), *settings_, "proj-2"));
  EXPECT_TRUE(logs.contains("[timer] no current profile — hour caps not checked at Start"));
  // Only the week's start differs from the defaults: the full check runs and allows.
  db::models::TrackingPolicy q;
  q.weekStartsOn = 0;
  set_policy(q);
  ASSERT_TRUE(start_worker_timer(cells_.handle, ctx(), *settings_, "proj-3"));
  EXPECT_EQ(profile_reads_, 2);
  std::vector<std::string> queued;
  while (auto cmd = cells_.inbox->try_recv()) queued.push_back(cmd->project_id);
  EXPECT_EQ(queued, (std::vector<std::string>{"proj-1", "proj-2", "proj-3"}));
}

// A Start whose time the store refuses to write answers an error, so the tracker does not show a
// timer that never ran; once the store takes writes again a Start answers done and runs.
TEST_F(CommandsTest, AStartTheStoreRefusesAnswersAnError) {
  auto refusal = refuse("INSERT", "time_slots", {}, "no room");
  std::thread actor_thread([in = inputs(), inbox = cells_.inbox] { run_timer_actor(in, inbox); });
  const struct Ending {
    std::function<void()> end;
    ~Ending() { end(); }
  } ending{[&] {
    cells_.inbox->close();
    actor_thread.join();
  }};
  auto c = ctx();
  c.answer_timeout = std::chrono::seconds{30};
  auto r = start_worker_timer(cells_.handle, c, *settings_, "proj-1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_json().dump(),
            R"({"message":"The timer did not start: its time could not be saved, because the database refused it )"
            R"((error returned from database: (code: 1811) no room)."})");
  EXPECT_FALSE(cells_.handle.running->load());
  refusal.lift();
  EXPECT_TRUE(start_worker_timer(cells_.handle, c, *settings_, "proj-1"));
  EXPECT_TRUE(cells_.handle.running->load());
}

TEST_F(CommandsTest, FullInboxTimesOutAfterFiveSeconds) {
  for (int i = 0; i < 8; ++i) ASSERT_EQ(cells_.inbox->try_send(timer::TimerCommand::stop()), timer::SendStatus::Sent);
  EXPECT_EQ(stop_worker_timer(cells_.handle), std::unexpected(std::string{"Timer command timed out — backend may be busy"}));
  EXPECT_EQ(break_worker_timer(cells_.handle, std::chrono::milliseconds{10}),
            std::unexpected(std::string{"Timer command timed out — backend may be busy"}));
  auto r = start_worker_timer(cells_.handle, ctx(), *settings_, "p");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_json().dump(), R"({"message":"Timer command timed out — backend may be busy"})");
  EXPECT_EQ(cells_.inbox->size(), 8u);
}

TEST_F(CommandsTest, ClosedInboxSaysSo) {
  cells_.inbox->close();
  EXPECT_EQ(stop_worker_timer(cells_.handle), std::unexpected(std::string{"channel closed"}));
  auto r = start_worker_timer(cells_.handle, ctx(), *settings_, "p");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_json().dump(), R"({"message":"channel closed"})");
}

}  // namespace
}  // namespace tembrel::timer::testing
