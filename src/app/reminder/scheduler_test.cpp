#include "app/reminder/scheduler.hpp"

#include <atomic>

#include "support/test_store.hpp"
#include "util/log.hpp"
#include "util/runtime/testing/virtual_runtime.hpp"
#include "util/testing/scoped_local_zone.hpp"
#include "util/time_text.hpp"

#include <gtest/gtest.h>

namespace tembrel::app::reminder {
namespace {

using namespace std::chrono_literals;
using settings_manifest::ClientPrefs;

util::UtcTime at_time(const std::string& text) {
  auto t = util::parse_rfc3339(text);
  EXPECT_TRUE(t) << text;
  return t ? *t : util::UtcTime{};
}

// Reminders on, Monday to Friday 09:00-17:00, a threshold of 30 minutes; the machine in Berlin
// (UTC+1 in March), so 08:00Z is 09:00 local.
class Reminders : public ::testing::Test {
 protected:
  Reminders() {
    prefs.reminders.enabled = true;
    s.sign_in(tembrel::testing::ProfileRow{}.id(1), {"access-user-1", "refresh"});
  }

  ReminderEnv env() {
    ReminderEnv e;
    e.load_prefs = [this]() -> std::expected<ClientPrefs, std::string> {
      ++prefs_reads;
      if (prefs_error) return std::unexpected(*prefs_error);
      return prefs;
    };
    e.pool = [this] {
      ++pool_reads;
      return s.shared_pool();
    };
    e.store = &s.auth();
    e.timer_flags = [this] { return std::pair{running, on_break}; };
    e.emit_reminder_due = [this] { ++emitted; };
    e.clock = clock;
    return e;
  }

  void slot_ended(const std::string& ended_at, std::int64_t profile = 1) {
    s.insert(tembrel::testing::SlotRow{}
                 .project_id("p")
                 .started_at(ended_at)
                 .ended_at(ended_at)
                 .synced(tembrel::testing::SyncState::Synced)
                 .profile_id(profile));
  }

  // One check of a fresh scheduler at_time `local_now` (Berlin, +01:00).
  bool due_at(const std::string& local_now) {
    clock->set_utc(at_time(local_now));
    ReminderScheduler scheduler(env());
    auto r = scheduler.reminder_tick();
    EXPECT_TRUE(r) << r.error();
    return r && *r == ReminderScheduler::Outcome::Emitted;
  }

  util::ScopedLocalZone zone{"Europe/Berlin"};
  tembrel::testing::TestStore s;
  std::shared_ptr<util::ManualClock> clock = std::make_shared<util::ManualClock>();
  ClientPrefs prefs;
  std::optional<std::string> prefs_error;
  bool running = false;
  bool on_break = false;
  int prefs_reads = 0;
  int pool_reads = 0;
  int emitted = 0;
};

TEST_F(Reminders, TheWorkingWindowAndDaysFollowTheLocalClock) {
  struct Case {
    const char* now;  // Berlin time
    bool due;
    std::function<void(ClientPrefs&)> change = {};
  };
  const std::vector<Case> cases = {
      {"2024-03-04T09:00:00+01:00", true},   // Monday, the first minute of the window
      {"2024-03-04T08:59:59+01:00", false},
      {"2024-03-04T16:59:59+01:00", true},
      {"2024-03-04T17:00:00+01:00", false},  // the end is outside
      {"2024-03-03T10:00:00+01:00", false},  // Sunday, off by default
      {"2024-03-03T10:00:00+01:00", true, [](ClientPrefs& p) { p.reminders.days[0] = true; }},
      {"2024-03-09T10:00:00+01:00", false},  // Saturday
      {"2024-03-09T10:00:00+01:00", true, [](ClientPrefs& p) { p.reminders.days[6] = true; }},
      {"2024-03-08T10:00:00+01:00", false, [](ClientPrefs& p) { p.reminders.days[5] = false; }},
      {"2024-03-04T09:00:00+01:00", false, [](ClientPrefs& p) { p.reminders.to_minutes = p.reminders.from_minutes = 540; }},
      // A night window (22:00 to 06:00) never fires, neither late nor early.
      {"2024-03-04T23:00:00+01:00", false, [](ClientPrefs& p) { p.reminders.from_minutes = 1320; p.reminders.to_minutes = 360; }},
      {"2024-03-05T03:00:00+01:00", false, [](ClientPrefs& p) { p.reminders.from_minutes = 1320; p.reminders.to_minutes = 360; }},
  };
  const ClientPrefs base = prefs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now);
    prefs = base;
    if (c.change) c.change(prefs);
    EXPECT_EQ(due_at(c.now), c.due);
  }
}

TEST_F(Reminders, TheIdleThresholdCountsFromTheLatestSlotEnd) {
  struct Case {
    const char* ended_at;  // none: no slot at_time all
    std::uint32_t threshold;
    bool due;
    const char* logged;  // the minutes as the log line gives them
  };
  const std::vector<Case> cases = {
      {nullptr, 30, true, "None"},
      {"2024-03-04T09:31:00Z", 30, false, nullptr},  // 29 minutes before 10:00Z
      {"2024-03-04T09:30:00Z", 30, true, "Some(30)"},
      {"2024-03-04T09:30:30Z", 30, false, nullptr},  // 29.5 minutes: whole minutes only
      {"2024-03-04 10:30:00+01:00", 30, true, "Some(30)"},  // a space and an offset read too
      {"2024-03-04t09:00:00.5z", 59, true, "Some(59)"},  // 3599.5 s: 59 whole minutes
      {"2024-03-04T11:00:00Z", 30, false, nullptr},  // in the future: 0 minutes
      {"2024-03-04T11:00:00Z", 0, true, "Some(0)"},
      {"yesterday evening", 30, true, "None"},       // unreadable: as if none had ended
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ended_at ? c.ended_at : "no slot");
    s.exec("DELETE FROM time_slots");
    if (c.ended_at) slot_ended(c.ended_at);
    slot_ended("2024-03-04T09:59:00Z", 2);  // another profile's slot never counts
    prefs.reminders.idle_threshold_minutes = c.threshold;
    log::LogCapture logs;
    EXPECT_EQ(due_at("2024-03-04T11:00:00+01:00"), c.due);
    std::vector<std::string> expected;
    if (c.logged) expected.push_back(fmt::format("[reminder] due \u2014 emitting reminder-due (idle_ago_min={})", c.logged));
    EXPECT_EQ(logs.messages("tembrel_lib::reminder::scheduler"), expected);
  }
}

TEST_F(Reminders, NeverWhileTheTimerRunsOrIsOnABreak) {
  for (auto [run, brk] : {std::pair{true, false}, std::pair{false, true}, std::pair{true, true}}) {
    running = run;
    on_break = brk;
    EXPECT_FALSE(due_at("2024-03-04T10:00:00+01:00"));
  }
  EXPECT_EQ(emitted, 0);
}

TEST_F(Reminders, OnceDueThenQuietForTheCoolDown) {
  ReminderScheduler scheduler(env());
  struct Step {
    const char* now;
    bool due;
  };
  const std::vector<Step> steps = {
      {"2024-03-04T09:00:00+01:00", true},
      {"2024-03-04T09:01:00+01:00", false},
      {"2024-03-04T09:29:59+01:00", false},
      {"2024-03-04T09:30:00+01:00", true},   // 1800 s later
      {"2024-03-04T08:45:00+01:00", false},  // the clock went back: too soon as well
      {"2024-03-04T10:00:00+01:00", true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.now);
    clock->set_utc(at_time(step.now));
    auto r = scheduler.reminder_tick();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r == ReminderScheduler::Outcome::Emitted, step.due);
  }
  EXPECT_EQ(emitted, 3);
  // A new start forgets the cool-down.
  EXPECT_TRUE(due_at("2024-03-04T10:01:00+01:00"));
}

TEST_F(Reminders, DisabledRemindersReadNothingButThePreferences) {
  prefs.reminders.enabled = false;
  EXPECT_FALSE(due_at("2024-03-04T10:00:00+01:00"));
  EXPECT_EQ(prefs_reads, 1);
  EXPECT_EQ(pool_reads, 0);
}

TEST_F(Reminders, WhatEndsACheckQuietlyAndWhatIsAnError) {
  clock->set_utc(at_time("2024-03-04T10:00:00+01:00"));
  {
    ReminderEnv e = env();
    e.pool = [] { return std::shared_ptr<db::Pool>(); };  // the store is not open yet
    auto r = ReminderScheduler(e).reminder_tick();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, ReminderScheduler::Outcome::Nothing);
  }
  {
    ReminderEnv e = env();
    e.timer_flags = nullptr;  // no timer registered: counts as stopped
    auto r = ReminderScheduler(e).reminder_tick();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, ReminderScheduler::Outcome::Emitted);
  }
  s.exec("UPDATE users SET is_active = 0");  // signed out
  auto quiet = ReminderScheduler(env()).reminder_tick();
  ASSERT_TRUE(quiet);
  EXPECT_EQ(*quiet, ReminderScheduler::Outcome::Nothing);

  prefs_error = "settings.json: permission denied";
  auto failed = ReminderScheduler(env()).reminder_tick();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "settings.json: permission denied");
}

TEST_F(Reminders, TheTaskChecksAMinuteAfterItsStartAndEveryMinuteAfter) {
  util::runtime::VirtualRuntime rt(at_time("2024-03-04T10:00:00+01:00"));
  ReminderEnv e = env();
  e.clock = rt.shared_clock();
  prefs_error = "unreadable";  // every check ends in the logged error
  log::LogCapture logs;
  log::set_level(log::Level::Debug);
  struct Restore {
    ~Restore() { log::set_level(log::Level::Info); }
  } restore;
  rt.spawn(run_reminder_scheduler(e, rt.timers()));
  rt.run_until_idle();
  rt.advance(59s);
  EXPECT_EQ(prefs_reads, 0);
  rt.advance(1s);
  EXPECT_EQ(prefs_reads, 1);
  rt.advance(5min);
  EXPECT_EQ(prefs_reads, 6);
  const auto lines = logs.messages("tembrel_lib::reminder::scheduler");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "[reminder] tick error: unreadable");

  prefs_error.reset();
  rt.advance(1min);
  EXPECT_EQ(emitted, 1);
}


// The task owns its scheduler (and with it the environment's callbacks) whether it never ran or
// was ended while it waited for its next check.
TEST_F(Reminders, TheTaskReleasesItsSchedulerWhenItIsDestroyed) {
  for (const bool started : {false, true}) {
    SCOPED_TRACE(started ? "ended while waiting" : "never started");
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = held;
    {
      util::runtime::VirtualRuntime rt(at_time("2024-03-04T10:00:00+01:00"));
      ReminderEnv e = env();
      e.emit_reminder_due = [held = std::move(held)] { ++*held; };
      auto task = run_reminder_scheduler(std::move(e), rt.timers());
      if (started) {
        rt.spawn(std::move(task));
        rt.run_until_idle();
        rt.advance(1min);
        EXPECT_EQ(prefs_reads, 1);
        prefs_reads = 0;
      }
    }
    EXPECT_TRUE(watch.expired());
  }
}

}  // namespace
}  // namespace tembrel::app::reminder
