// Stops the store refuses, on a real store: every way of stopping takes effect at its instant and
// its time is stored once the store takes writes again; a day rollover the store refuses loses
// and doubles nothing.
#include <gtest/gtest.h>

#include <functional>

#include "timer/start_answers.hpp"
#include "timer/testing/refused_fixture.hpp"
#include "util/log.hpp"
#include "util/runtime/gate.hpp"

namespace tembrel::timer::testing {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

// What the member is told while the store refuses the triggers' writes.
constexpr const char* kUnsavedPayload =
    R"({"message":"The timer is stopped, but the time you tracked could not be saved yet: the database refused it )"
    R"((error returned from database: (code: 1811) no). Tembrel keeps it and saves it as soon as it can; keep )"
    R"(Tembrel running until then."})";

// A break's end, a Stop or a Resume at the idle prompt (or a keep that is too late, which is a
// Stop), a Stop after kept idle time: when the store refuses what the stop writes, the timer
// stops at its instant and shows it, the member is told why, no Start begins on top of it (nor
// the Resume's new session), and every row the stop would have written (the work, the break, the
// span away) is stored once the store takes writes again, the span away even when only its own
// write is refused at first.
TEST_F(RefusedStopTest, EveryStopTakesEffectAndIsStoredOnceTheStoreTakesIt) {
  struct Case {
    const char* name;
    std::function<void()> before;  // up to the moment the store starts refusing
    std::function<void()> stop;
    const char* log_line;
    std::int64_t shown_total;
    std::vector<StoredSpan> stored;
    std::vector<StoredSpan> away;  // idle periods
  };
  auto take_break = [&] { actor().on_message(TimerCommand::brk()); };
  auto set_break = [&](std::uint64_t secs) {
    auto s = settings_->get();
    s.break_duration_secs = secs;
    settings_->set(s);
  };
  const StoredSpan work_before_away{"2024-03-05T10:00:00Z", "2024-03-05T10:01:40Z", 100, false};
  const Case cases[] = {
      {"stop on a break",
       [&] {
         start();
         tick(300);
         take_break();
         tick(100);
       },
       [&] { stop(); },
       "[timer] Stop on break: BREAK finalize failed (DB write error) — stopped at 2024-03-05T10:06:40Z; the time is "
       "kept and stored once the database takes it",
       300,
       {{"2024-03-05T10:00:00Z", "2024-03-05T10:05:00Z", 300, false},
        {"2024-03-05T10:05:00Z", "2024-03-05T10:06:40Z", 100, true}},
       {}},
      {"break time up",
       [&] {
         set_break(60);
         start();
         tick(300);
         take_break();
         tick(59);
       },
       [&] { tick(); },
       "[timer] break auto-end: BREAK finalize failed (DB write error) — stopped at 2024-03-05T10:06:00Z; the time is "
       "kept and stored once the database takes it",
       300,
       {{"2024-03-05T10:00:00Z", "2024-03-05T10:05:00Z", 300, false},
        {"2024-03-05T10:05:00Z", "2024-03-05T10:06:00Z", 60, true}},
       {}},
      {"stop at the idle prompt",
       [&] {
         pause_after_away();
         come_back_at("2024-03-05T10:11:40Z");
       },
       [&] { stop(); },
       "[timer] Stop from idle: pre-idle WORK finalize failed (DB write error) — stopped at 2024-03-05T10:01:40Z; the "
       "time is kept and stored once the database takes it",
       100,
       {work_before_away},
       {{"2024-03-05T10:01:40Z", "2024-03-05T10:11:41Z", 601, false}}},
      {"stop at the idle prompt, refused since before the pause",
       [&] {
         idle_prompt();
         start();
         tick_until("2024-03-05T10:01:40Z");
         input();
         tick_until("2024-03-05T10:06:00Z");  // saved up to here
         refuse_slots();
         tick_until("2024-03-05T10:06:40Z");
         come_back_at("2024-03-05T10:11:40Z");
       },
       [&] { stop(); },
       "[timer] Stop from idle: pre-idle WORK finalize failed (DB write error) — stopped at 2024-03-05T10:01:40Z",
       100,
       {work_before_away},
       {{"2024-03-05T10:01:40Z", "2024-03-05T10:11:41Z", 601, false}}},
      {"resume at the idle prompt",
       [&] {
         pause_after_away();
         come_back_at("2024-03-05T10:11:40Z");
       },
       [&] { actor().on_message(TimerCommand::resume_after_idle("proj-2")); },
       "[timer] ResumeAfterIdle: pre-idle WORK finalize failed (DB write error) — stopped at 2024-03-05T10:01:40Z; the "
       "time is kept and stored once the database takes it",
       100,
       {work_before_away},
       {{"2024-03-05T10:01:40Z", "2024-03-05T10:11:41Z", 601, false}}},
      {"keep after more than an hour",
       [&] {
         pause_after_away();
         come_back_at("2024-03-05T11:02:41Z");
       },
       [&] { actor().on_message(TimerCommand::keep_idle_time()); },
       "[timer] Stop from idle: pre-idle WORK finalize failed (DB write error) — stopped at 2024-03-05T10:01:40Z",
       100,
       {work_before_away},
       {{"2024-03-05T10:01:40Z", "2024-03-05T11:02:42Z", 3662, false}}},
      {"stop after keeping idle time",
       [&] {
         pause_after_away();
         come_back_at("2024-03-05T10:11:40Z");
         actor().on_message(TimerCommand::keep_idle_time());
       },
       [&] { stop(); },
       "[timer] Stop: finalize failed (DB write error) — stopped at 2024-03-05T10:11:41Z",
       701,
       {{"2024-03-05T10:00:00Z", "2024-03-05T10:10:00Z", 600, false},
        {"2024-03-05T10:10:00Z", "2024-03-05T10:11:41Z", 101, false}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    allow_slots();
    refused_away_.reset();
    fresh_case();
    c.before();
    const auto before = rows();
    refuse_slots();
    refused_away_.emplace(refuse("INSERT", "idle_periods"));
    ui_->clear();
    log::LogCapture logs;
    c.stop();
    EXPECT_TRUE(logs.contains(c.log_line));
    EXPECT_FALSE(actor().state().running);
    EXPECT_FALSE(actor().state().on_break);
    EXPECT_FALSE(actor().state().idle_window_opened);
    EXPECT_FALSE(cells_.handle.running->load());
    EXPECT_FALSE(cells_.handle.on_break->load());
    EXPECT_FALSE(cells_.handle.timer_active->is_open());
    EXPECT_EQ(cells_.open_slot_id->get(), std::nullopt);
    EXPECT_FALSE(ui_->idle_visible());
    EXPECT_TRUE(ui_->main_enabled());
    EXPECT_EQ(last_tick(), stopped_tick(c.shown_total));
    EXPECT_EQ(ui_->payloads("tracked-time-unsaved"), std::vector<std::string>{kUnsavedPayload});
    EXPECT_EQ(rows(), before);

    // Still refused a minute on: nothing stored, and a Start is answered as failed.
    tick(1, minutes{1});
    TimerCommand refused = TimerCommand::start("proj-2");
    refused.ticket = 1;
    actor().on_message(refused);
    EXPECT_FALSE(actor().state().running);
    const auto answer = cells_.handle.start_answers->wait(1, seconds{0});
    EXPECT_TRUE(answer && *answer) << "answered as started";
    EXPECT_TRUE(ui_->payloads("tracked-time-saved").empty());

    // The slots are taken first, the span away only after.
    allow_slots();
    tick(1, minutes{1});
    EXPECT_EQ(rows(), c.stored);
    EXPECT_EQ(ui_->payloads("tracked-time-saved").empty(), !c.away.empty());
    refused_away_.reset();
    tick();
    EXPECT_EQ(rows(), c.stored) << "stored twice";
    EXPECT_EQ(idle_rows(), c.away);
    for (const auto& r : slots()) EXPECT_EQ(r.synced, 0) << r.started_at;
    EXPECT_EQ(ui_->payloads("tracked-time-saved"), std::vector<std::string>{"null"});
    EXPECT_TRUE(actor().state().kept_stops.empty());
    EXPECT_EQ(last_tick(), stopped_tick(c.shown_total));

    start();
    EXPECT_TRUE(actor().state().running);
    stop();
  }
}

// Across a midnight the store refuses, the timer runs on; once the store takes writes again every
// second is stored once, on the day it belongs to, whether the writes come back while it runs or
// the member stops first.
TEST_F(RefusedStopTest, ADayRolloverTheStoreRefusesLosesAndDoublesNothing) {
  struct Case {
    const char* name;
    bool stop_while_refused;
    std::vector<StoredSpan> stored;
  };
  const Case cases[] = {
      {"writes back while running",
       false,
       {{"2024-03-05T23:52:00Z", "2024-03-06T00:00:00Z", 480, false},
        {"2024-03-06T00:00:00Z", "2024-03-06T00:06:00Z", 360, false}}},
      {"stopped first",
       true,
       {{"2024-03-05T23:52:00Z", "2024-03-06T00:00:00Z", 480, false},
        {"2024-03-06T00:00:00Z", "2024-03-06T00:05:00Z", 300, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(pool_->execute("DELETE FROM time_slots"));
    actor_.reset();
    ui_->clear();
    clock_->set_utc(at("2024-03-05T23:52:00Z"));
    start();
    tick(180);
    refuse_slots();
    tick_until("2024-03-06T00:05:00Z");
    EXPECT_TRUE(actor().state().running);
    EXPECT_TRUE(ui_->payloads("day-rollover").empty());
    if (c.stop_while_refused) stop();
    allow_slots();
    tick();
    if (!c.stop_while_refused) {
      EXPECT_EQ(ui_->payloads("day-rollover").size(), 1u);
      EXPECT_EQ(ui_->payloads("timer-tick").back(),
                R"({"total_secs":0,"is_running":true,"project_id":"proj-1","on_break":false,"break_secs":0})");
      tick_until("2024-03-06T00:06:00Z");
      stop();
    }
    EXPECT_EQ(rows(), c.stored);
  }
}

}  // namespace
}  // namespace tembrel::timer::testing
