#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "timer/start_answers.hpp"
#include "timer/test_fixture.hpp"
#include "util/log.hpp"
#include "util/uuid.hpp"
#include "util/runtime/notify.hpp"

namespace tembrel::timer::testing {
namespace {

using ::testing::Test;

class ActorTest : public TimerFixture {};

TEST_F(ActorTest, StartWritesTheWorkStubAndAnnouncesIt) {
  log::LogCapture logs;
  start("proj-1");
  const auto rows = slots();
  ASSERT_EQ(rows.size(), 1u);
  const auto& s = rows[0];
  EXPECT_EQ(s.project_id, "proj-1");
  EXPECT_EQ(s.profile_id, 1);
  EXPECT_EQ(s.started_at, "2024-03-05T10:00:00Z");
  EXPECT_EQ(s.ended_at, s.started_at);
  EXPECT_EQ(s.duration_secs, 0);
  EXPECT_EQ(s.synced, 2);
  EXPECT_EQ(s.time_type, "WORK");
  EXPECT_EQ(s.is_break, 0);
  EXPECT_EQ(s.local_date, "2024-03-05");
  EXPECT_TRUE(util::is_uuid(s.client_id));
  EXPECT_EQ(ui_->payloads("timer-tick"),
            std::vector<std::string>{
                R"({"total_secs":0,"is_running":true,"project_id":"proj-1","on_break":false,"break_secs":0})"});
  EXPECT_TRUE(cells_.handle.running->load());
  EXPECT_TRUE(cells_.activity->tracking.load());
  EXPECT_EQ(cells_.open_slot_id->get(), s.id);
  EXPECT_EQ(cells_.handle.project_id->get(), "proj-1");
  EXPECT_EQ(logs.messages("audit"), std::vector<std::string>{"START_TRACKING by [USER]"});
}

TEST_F(ActorTest, StartReleasesStaleStubsOfTheProfileOnly) {
  const auto stub = SlotRow{}.started_at("2024-03-04T10:00:00Z").synced(SyncState::Stub);
  store_.insert(SlotRow(stub).project_id("a").profile_id(1));
  store_.insert(SlotRow(stub).project_id("b").profile_id(2));
  store_.insert(SlotRow(stub).project_id("c").profile_id(1).is_break(1).time_type("BREAK"));
  start();
  const auto rows = slots();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].synced, 0);
  EXPECT_EQ(rows[1].synced, 2);
  EXPECT_EQ(rows[2].synced, 2);
}

TEST_F(ActorTest, StartWhileRunningChangesNothing) {
  start();
  log::LogCapture logs;
  ui_->clear();
  start("other");
  EXPECT_EQ(slots().size(), 1u);
  EXPECT_TRUE(ui_->emitted().empty());
  EXPECT_TRUE(logs.contains(
      "[timer] ignoring Start (running=true, on_break=false, idle_window_opened=false, project_id=Some(\"proj-1\"))"));
}

TEST_F(ActorTest, FailedStubWriteLeavesTheTimerStopped) {
  const auto refusal = refuse("INSERT");
  log::LogCapture logs;
  start();
  EXPECT_TRUE(slots().empty());
  EXPECT_FALSE(actor().state().running);
  EXPECT_FALSE(cells_.handle.running->load());
  EXPECT_EQ(ui_->payloads("timer-tick"),
            std::vector<std::string>{
                R"({"total_secs":0,"is_running":false,"project_id":null,"on_break":false,"break_secs":0})"});
  EXPECT_TRUE(logs.contains("[timer] start aborted — initial WORK stub insert failed; timer NOT started"));
}

TEST_F(ActorTest, ProgressIsSavedEveryMinuteAndTheTickCountsUp) {
  start();
  tick(59);
  EXPECT_EQ(slots()[0].duration_secs, 0);
  tick(1);
  EXPECT_EQ(slots()[0].duration_secs, 60);
  EXPECT_EQ(slots()[0].synced, 2);  // progress keeps the row open
  tick(60);
  EXPECT_EQ(slots()[0].duration_secs, 120);
  const auto ticks = ui_->payloads("timer-tick");
  EXPECT_EQ(ticks.back(), R"({"total_secs":120,"is_running":true,"project_id":"proj-1","on_break":false,"break_secs":0})");
}

TEST_F(ActorTest, ChunkClosesAtTenMinutesAndTheNextStubFollows) {
  start();
  tick(599);
  cells_.activity->active_seconds = 450;
  cells_.activity->keyboard_active_seconds = 500;
  cells_.activity->mouse_active_seconds = 100;
  log::LogCapture logs;
  tick(1);
  auto rows = slots();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].started_at, "2024-03-05T10:00:00Z");
  EXPECT_EQ(rows[0].ended_at, "2024-03-05T10:10:00Z");
  EXPECT_EQ(rows[0].duration_secs, 600);
  EXPECT_EQ(rows[0].activity_percent, 75);
  EXPECT_EQ(rows[0].keyboard_percent, 75);
  EXPECT_EQ(rows[0].mouse_percent, 16);
  EXPECT_EQ(rows[0].tracked_secs, 450);
  EXPECT_EQ(rows[0].synced, 0);
  EXPECT_EQ(rows[1].started_at, "2024-03-05T10:10:00Z");
  EXPECT_EQ(rows[1].synced, 2);
  EXPECT_EQ(cells_.open_slot_id->get(), rows[1].id);
  EXPECT_EQ(cells_.activity->active_seconds.load(), 0u);
  EXPECT_TRUE(logs.contains("[timer] chunk complete"));
  EXPECT_EQ(logs.messages("audit"), std::vector<std::string>{"CHUNK_ROLLOVER by [SYSTEM]"});
  // The closed chunk moved into today's base; the shown total goes on without a jump.
  EXPECT_EQ(ui_->payloads("timer-tick").back(),
            R"({"total_secs":600,"is_running":true,"project_id":"proj-1","on_break":false,"break_secs":0})");
  tick(5);
  EXPECT_EQ(ui_->payloads("timer-tick").back(),
            R"({"total_secs":605,"is_running":true,"project_id":"proj-1","on_break":false,"break_secs":0})");
}

TEST_F(ActorTest, StopAfterALongUntickedRangeCutsItIntoCarriedOverPieces) {
  start();
  clock_->advance(std::chrono::seconds{1500});
  log::LogCapture logs;
  stop();
  const auto rows = slots();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].duration_secs, 600);
  EXPECT_EQ(rows[0].closed_reason, "");
  EXPECT_EQ(rows[1].duration_secs, 600);
  EXPECT_EQ(rows[1].started_at, "2024-03-05T10:10:00Z");
  EXPECT_EQ(rows[1].closed_reason, "CARRIED_OVER");
  EXPECT_EQ(rows[2].duration_secs, 300);
  EXPECT_EQ(rows[2].ended_at, "2024-03-05T10:25:00Z");
  EXPECT_EQ(rows[2].closed_reason, "CARRIED_OVER");
  for (const auto& r : rows) EXPECT_EQ(r.synced, 0);
  EXPECT_TRUE(logs.contains("[timer] range exceeds the chunk window — continuing at 2024-03-05T10:10:00Z"));
  EXPECT_TRUE(logs.contains("[timer] range exceeds the chunk window — continuing at 2024-03-05T10:20:00Z"));
  EXPECT_EQ(ui_->payloads("timer-tick").back(),
            R"({"total_secs":1500,"is_running":false,"project_id":null,"on_break":false,"break_secs":0})");
  EXPECT_FALSE(cells_.handle.running->load());
  EXPECT_FALSE(cells_.activity->tracking.load());
  EXPECT_EQ(cells_.handle.project_id->get(), std::nullopt);
  EXPECT_EQ(cells_.open_slot_id->get(), std::nullopt);
  EXPECT_EQ(cells_.handle.stopped->count(), 1u);
  EXPECT_EQ(cells_.handle.sync_wake->count(), 1u);
  EXPECT_EQ(logs.messages("audit"), std::vector<std::string>{"STOP_TRACKING by [USER]"});
}

TEST_F(ActorTest, StopCases) {
  struct Case {
    const char* name;
    int seconds;
    std::vector<std::int64_t> durations;
  };
  const Case cases[] = {
      {"quarter chunk", 250, {250}},
      {"exactly one chunk", 600, {600}},
      {"same second", 0, {}},  // zero-length stub is deleted
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(pool_->execute("DELETE FROM time_slots"));
    start();
    clock_->advance(std::chrono::seconds{c.seconds});
    stop();
    std::vector<std::int64_t> got;
    for (const auto& r : slots()) got.push_back(r.duration_secs);
    EXPECT_EQ(got, c.durations);
  }
}

TEST_F(ActorTest, StopWhileStoppedStillReportsAndSignals) {
  log::LogCapture logs;
  stop();
  EXPECT_TRUE(slots().empty());
  EXPECT_EQ(logs.messages("audit"), std::vector<std::string>{"STOP_TRACKING by [USER]"});
  EXPECT_EQ(cells_.handle.stopped->count(), 1u);
  EXPECT_EQ(cells_.handle.sync_wake->count(), 1u);
  EXPECT_TRUE(ui_->payloads("timer-tick").empty());  // nothing to stop: no tick
}

// A Stop takes effect at its instant even when the store refuses the session's end (a full disk):
// the timer stops and shows stopped, the member is told why the time is not saved yet, and the
// session is stored up to the Stop, with its activity, once the store takes writes again. Until
// then no Start begins a session on top of it.
TEST_F(ActorTest, AStopTheStoreRefusesTakesEffectAndIsStoredOnceTheStoreTakesIt) {
  start();
  tick(193);  // progress saved at 60, 120 and 180 s
  cells_.activity->active_seconds = 150;
  auto refused_update = refuse("UPDATE");
  auto refused_insert = refuse("INSERT");
  ui_->clear();
  log::LogCapture logs;
  stop();
  EXPECT_FALSE(actor().state().running);
  EXPECT_FALSE(cells_.handle.running->load());
  EXPECT_FALSE(cells_.activity->tracking.load());
  EXPECT_EQ(cells_.open_slot_id->get(), std::nullopt);
  EXPECT_EQ(cells_.handle.project_id->get(), std::nullopt);
  EXPECT_EQ(ui_->payloads("timer-tick"),
            std::vector<std::string>{
                R"({"total_secs":193,"is_running":false,"project_id":null,"on_break":false,"break_secs":0})"});
  EXPECT_EQ(ui_->payloads("tracked-time-unsaved"),
            std::vector<std::string>{
                R"({"message":"The timer is stopped, but the time you tracked could not be saved yet: the database )"
                R"(refused it (error returned from database: (code: 1811) no). Tembrel keeps it and saves it as soon )"
                R"(as it can; keep Tembrel running until then."})"});
  EXPECT_TRUE(logs.contains("[timer] Stop: finalize failed (DB write error) — stopped at 2024-03-05T10:03:13Z; the "
                            "time is kept and stored once the database takes it"));
  EXPECT_EQ(logs.messages("audit"), std::vector<std::string>{"STOP_TRACKING by [USER]"});
  ASSERT_EQ(slots().size(), 1u);
  EXPECT_EQ(slots()[0].duration_secs, 180);
  EXPECT_EQ(slots()[0].synced, 2);

  // Each tick tries again. A Start meanwhile is answered as failed and begins nothing.
  tick(1, std::chrono::seconds{60});
  TimerCommand refused = TimerCommand::start("proj-2");
  refused.ticket = 1;
  actor().on_message(refused);
  EXPECT_FALSE(actor().state().running);
  EXPECT_EQ(cells_.handle.start_answers->wait(1, std::chrono::seconds{0}),
            std::optional<std::optional<std::string>>{
                "The timer did not start: its time could not be saved, because the database refused it (error "
                "returned from database: (code: 1811) no)."});
  EXPECT_EQ(slots().size(), 1u);

  // The store takes writes again: the next tick stores the session up to the Stop, with the
  // activity it had, whatever the shared counters hold by then.
  refused_update.lift();
  refused_insert.lift();
  cells_.activity->active_seconds = 999;
  ui_->clear();
  const auto wakes = cells_.handle.sync_wake->count();
  tick(1, std::chrono::seconds{60});
  auto rows = slots();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].started_at, "2024-03-05T10:00:00Z");
  EXPECT_EQ(rows[0].ended_at, "2024-03-05T10:03:13Z");
  EXPECT_EQ(rows[0].duration_secs, 193);
  EXPECT_EQ(rows[0].tracked_secs, 150);
  EXPECT_EQ(rows[0].activity_percent, 77);
  EXPECT_EQ(rows[0].synced, 0);
  EXPECT_EQ(ui_->payloads("tracked-time-saved"), std::vector<std::string>{"null"});
  EXPECT_EQ(ui_->payloads("timer-tick"),
            std::vector<std::string>{
                R"({"total_secs":193,"is_running":false,"project_id":null,"on_break":false,"break_secs":0})"});
  EXPECT_EQ(cells_.handle.sync_wake->count(), wakes + 1);

  // The next Start works and the session after it is stored as usual.
  start();
  EXPECT_TRUE(actor().state().running);
  tick(10);
  stop();
  EXPECT_EQ(stored_secs(), 203);
}

// The empty-stub clean-up may take a kept session's row before the store takes writes again:
// the session is then stored in a row of its own, not lost.
TEST_F(ActorTest, AKeptStopWhoseRowWentIsStoredInARowOfItsOwn) {
  start();
  tick(50);  // no progress saved yet: the row is an empty stub
  auto refusal = refuse("UPDATE");
  stop();
  ASSERT_TRUE(actor().state().kept_stop);
  refusal.lift();
  ASSERT_TRUE(pool_->execute("DELETE FROM time_slots"));
  tick(1, std::chrono::seconds{60});
  const auto rows = slots();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].started_at, "2024-03-05T10:00:00Z");
  EXPECT_EQ(rows[0].duration_secs, 50);
  EXPECT_EQ(rows[0].synced, 0);
  EXPECT_FALSE(actor().state().kept_stop);
}

TEST_F(ActorTest, StoppedTickNoticesMidnight) {
  clock_->set_utc(at("2024-03-05T23:59:59Z"));
  actor();
  ui_->clear();
  tick(1);
  EXPECT_EQ(ui_->payloads("timer-tick"),
            std::vector<std::string>{
                R"({"total_secs":0,"is_running":false,"project_id":null,"on_break":false,"break_secs":0})"});
  tick(1);
  EXPECT_EQ(ui_->payloads("timer-tick").size(), 1u);
}

// Stopped, the timer only waits for midnight: a tick a minute, and every second again in the
// minute before local midnight, so the day change is seen on the same tick as before.
TEST_F(ActorTest, TheStoppedTimerTicksOnceAMinuteUntilTheLastMinuteOfTheDay) {
  using std::chrono::seconds;
  struct Case {
    const char* now;
    seconds pace;
  };
  for (const auto& c : {Case{"2024-03-05T10:00:00Z", seconds{60}}, Case{"2024-03-05T23:58:59Z", seconds{60}},
                        Case{"2024-03-05T23:59:00Z", seconds{1}}, Case{"2024-03-05T23:59:59Z", seconds{1}}}) {
    clock_->set_utc(at(c.now));
    tick(1, seconds{0});
    EXPECT_EQ(actor().tick_pace(clock_->now_utc()), c.pace) << c.now;
  }
  clock_->set_utc(at("2024-03-06T09:00:00Z"));
  tick(1, seconds{0});
  EXPECT_EQ(actor().tick_pace(clock_->now_utc()), seconds{60}) << "after the rollover";
  start();
  EXPECT_EQ(actor().tick_pace(clock_->now_utc()), seconds{1}) << "running";
  stop();
  EXPECT_EQ(actor().tick_pace(clock_->now_utc()), seconds{60});
}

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
  while (!cells_.app_usage_flush->has_listener()) std::this_thread::yield();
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

// A clock set back across midnight is no day rollover: no phantom slots. The time before the
// step is kept as it ran, and the session goes on from its end, on the day it is on.
TEST_F(ActorTest, ClockSetBackAcrossMidnightIsNoRollover) {
  clock_->set_utc(at("2024-03-06T00:05:00Z"));
  start();
  tick(30);
  clock_->set_utc(at("2024-03-05T23:55:00Z"));
  tick(5);
  const auto rows = slots();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].duration_secs, 31);
  EXPECT_EQ(rows[0].synced, 0);
  EXPECT_EQ(rows[1].started_at, "2024-03-06T00:05:31Z");
  EXPECT_EQ(rows[1].local_date, "2024-03-06");
  EXPECT_TRUE(ui_->payloads("day-rollover").empty());
  EXPECT_TRUE(actor().state().running);
}

// Tracking goes on through a wall clock set back: 120 s before the step and 30 min after it
// are all stored, the time after it after the time before it, and the shown total never falls.
TEST_F(ActorTest, WallClockSetBackWhileRunningKeepsCounting) {
  start();
  tick(120);
  log::LogCapture logs;
  clock_->set_utc(at("2024-03-05T09:02:00Z"));
  actor().on_tick(clock_->now_utc());
  EXPECT_TRUE(logs.contains(
      "[timer] wall clock stepped back 3600s — chunk closed at 2024-03-05T10:02:00Z; the session goes on from there, "
      "3600s ahead of the wall clock"));
  auto rows = slots();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].ended_at, "2024-03-05T10:02:00Z");
  EXPECT_EQ(rows[0].duration_secs, 120);
  EXPECT_EQ(rows[0].synced, 0);
  EXPECT_EQ(rows[1].started_at, "2024-03-05T10:02:00Z");
  EXPECT_EQ(rows[1].project_id, "proj-1");
  EXPECT_EQ(cells_.open_slot_id->get(), rows[1].id);
  EXPECT_EQ(ui_->payloads("timer-tick").back(),
            R"({"total_secs":120,"is_running":true,"project_id":"proj-1","on_break":false,"break_secs":0})");
  tick(1800);
  stop();
  EXPECT_EQ(stored_secs(), 1920);
  EXPECT_EQ(ui_->payloads("timer-tick").back(),
            R"({"total_secs":1920,"is_running":false,"project_id":null,"on_break":false,"break_secs":0})");
}

// The wall clock moved by an hour while tracking. Only a suspend of the machine is a sleep: the
// boot-time clock moved with the wall clock. Set forward or back without one, the member worked
// on: the chunk closes at the step, the session goes on from there on its own time line, and
// every second that really passed is stored. A Stop before the next tick ends where the session
// really is.
TEST_F(ActorTest, AnHourOnTheWallClockIsASleepOnlyWhenTheMachineSlept) {
  using std::chrono::hours;
  using std::chrono::seconds;
  struct Case {
    const char* name;
    std::function<void()> move;
    bool stop_before_the_next_tick;
    bool paused;
    const char* log_line;  // what the tick logs
    std::int64_t stored;
  };
  const Case cases[] = {
      {"set forward", [&] { clock_->set_utc(clock_->now_utc() + hours{1}); }, false, false,
       "[timer] wall clock stepped forward 3600s — chunk closed at 2024-03-05T10:02:00Z; the session goes on from "
       "there, 3600s behind the wall clock",
       1920},
      {"set back", [&] { clock_->set_utc(clock_->now_utc() - hours{1}); }, false, false,
       "[timer] wall clock stepped back 3600s — chunk closed at 2024-03-05T10:02:00Z; the session goes on from there, "
       "3600s ahead of the wall clock",
       1920},
      {"suspended", [&] { clock_->suspend(hours{1}); }, false, true,
       "[timer] sleep gap detected: real_elapsed=3600s is_overnight=false keep_idle_mode=Prompt active_seconds=0",
       120},
      {"set forward, stopped at once", [&] { clock_->set_utc(clock_->now_utc() + hours{1}); }, true, false, nullptr,
       120},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(pool_->execute("DELETE FROM time_slots"));
    actor_.reset();
    ui_->clear();
    clock_->set_utc(at("2024-03-05T10:00:00Z"));
    cells_.activity->last_activity_secs = 0;
    start();
    // The member's last input before the clock moves.
    cells_.activity->last_activity_secs = static_cast<std::uint64_t>(
        std::chrono::duration_cast<seconds>(at("2024-03-05T10:02:00Z").time_since_epoch()).count());
    tick(120);
    log::LogCapture logs;
    c.move();
    if (c.stop_before_the_next_tick) {
      stop();
      EXPECT_EQ(stored_secs(), c.stored);
      continue;
    }
    actor().on_tick(clock_->now_utc());
    EXPECT_TRUE(logs.contains(c.log_line));
    EXPECT_EQ(actor().state().running, !c.paused);
    EXPECT_EQ(actor().state().idle_window_opened, c.paused);
    EXPECT_EQ(logs.messages("audit").empty(), !c.paused) << "SLEEP_DETECTED only for a sleep";
    if (!c.paused) tick(1800);
    stop();
    EXPECT_EQ(stored_secs(), c.stored);
  }
}

// A Stop or a Break that comes after the wall clock moved but before the next tick ends the work
// where that tick would have: at the last tick after a clock step, where the sleep pauses it (the
// last input) after a suspend. A process that merely did not tick meanwhile worked through.
TEST_F(ActorTest, WorkRightAfterAClockStepOrASuspendEndsWhereTheTickWouldEndIt) {
  using std::chrono::hours;
  using std::chrono::minutes;
  using std::chrono::seconds;
  struct Case {
    const char* name;
    std::function<void()> move;
    bool tick_first;  // the tick's own path, for comparison
    bool take_break;
    std::int64_t work;
    const char* break_start;  // when the Break message was sent
  };
  auto suspend = [&] { clock_->suspend(hours{1}); };
  auto set_forward = [&] { clock_->set_utc(clock_->now_utc() + hours{1}); };
  auto stall = [&] { clock_->advance(minutes{5}); };
  const Case cases[] = {
      {"suspend, then stop", suspend, false, false, 100, nullptr},
      {"suspend, tick, then stop", suspend, true, false, 100, nullptr},
      {"suspend, then break", suspend, false, true, 100, "2024-03-05T11:02:00Z"},
      {"set forward, then break", set_forward, false, true, 120, "2024-03-05T10:02:00Z"},
      {"no tick for five minutes, then stop", stall, false, false, 420, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(pool_->execute("DELETE FROM idle_periods"));
    ASSERT_TRUE(pool_->execute("DELETE FROM time_slots"));
    actor_.reset();
    clock_->set_utc(at("2024-03-05T10:00:00Z"));
    cells_.activity->last_activity_secs = 0;
    start();
    tick(100);
    // The last input, 20 s before the clock moves.
    cells_.activity->last_activity_secs = static_cast<std::uint64_t>(
        std::chrono::duration_cast<seconds>(clock_->now_utc().time_since_epoch()).count());
    tick(20);
    c.move();
    if (c.tick_first) actor().on_tick(clock_->now_utc());
    if (c.take_break)
      actor().on_message(TimerCommand::brk());
    else
      stop();
    std::int64_t work = 0;
    for (const auto& r : slots())
      if (!r.is_break) work += r.duration_secs;
    EXPECT_EQ(work, c.work);
    if (c.break_start) {
      ASSERT_TRUE(actor().state().on_break);
      EXPECT_EQ(slots().back().started_at, c.break_start);
    }
  }
}

// A range close refused part-way keeps what it stored and the retry goes on from there: no
// second after the chunk start is stored twice, whichever path retries.
TEST_F(ActorTest, RangeCloseRefusedPartWayStoresNothingTwice) {
  struct Case {
    const char* name;
    const char* start;
    const char* refused_piece;  // the continuation piece whose insert is refused once
    std::function<void()> run_and_retry;
    std::vector<std::int64_t> durations;
  };
  std::optional<Refusal> refused_piece;
  const Case cases[] = {
      {"stop", "2024-03-05T10:00:00Z", "2024-03-05T10:20:00Z",
       [&] {
         clock_->advance(std::chrono::seconds{1500});
         stop();
         EXPECT_FALSE(actor().state().running);
         EXPECT_TRUE(actor().state().kept_stop);
         refused_piece.reset();
         stop();
         EXPECT_FALSE(actor().state().kept_stop);
       },
       {600, 600, 300}},
      {"day rollover", "2024-03-05T23:35:00Z", "2024-03-05T23:55:00Z",
       [&] {
         // The chunk cannot close at ten minutes, so it is still open at midnight.
         auto hold = refuse("UPDATE OF synced", "time_slots", "NEW.synced = 0");
         tick(74, std::chrono::seconds{20});  // 23:59:40
         tick(1, std::chrono::seconds{19});
         hold.lift();
         tick(1);  // midnight: the third piece is refused
         EXPECT_TRUE(ui_->payloads("day-rollover").empty());
         refused_piece.reset();
         tick(1);
         EXPECT_EQ(ui_->payloads("day-rollover").size(), 1u);
       },
       {600, 600, 300, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(pool_->execute("DELETE FROM time_slots"));
    actor_.reset();
    ui_->clear();
    clock_->set_utc(at(c.start));
    start();
    refused_piece.emplace(refuse("INSERT", "time_slots", fmt::format("NEW.started_at = '{}'", c.refused_piece)));
    c.run_and_retry();
    std::vector<std::int64_t> got;
    for (const auto& r : slots()) got.push_back(r.duration_secs);
    EXPECT_EQ(got, c.durations);
    const auto rows = slots();
    for (std::size_t i = 1; i < 3 && i < rows.size(); ++i) EXPECT_EQ(rows[i].closed_reason, "CARRIED_OVER") << i;
  }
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

// A change of the system's zone while running: the day follows the zone now in force, and no
// second is lost or stored twice on the way east or back west.
TEST_F(ActorTest, ZoneChangeWhileRunningFollowsTheNewZone) {
  clock_->set_utc(at("2024-03-05T19:50:00Z"));
  start();
  tick(60);
  std::optional<util::ScopedLocalZone> tokyo;
  tokyo.emplace("Asia/Tokyo");  // 04:51 on 2024-03-06 there
  tick(1);
  auto rows = slots();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].local_date, "2024-03-05");
  EXPECT_EQ(rows[0].ended_at, "2024-03-05T19:51:01Z");
  EXPECT_EQ(rows[1].started_at, "2024-03-05T19:51:01Z");
  EXPECT_EQ(rows[1].local_date, "2024-03-06");
  EXPECT_EQ(ui_->payloads("day-rollover").size(), 1u);
  tick(120);
  tokyo.reset();  // back to UTC: 2024-03-05 again
  tick(30);
  rows = slots();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2].local_date, "2024-03-05");
  EXPECT_EQ(ui_->payloads("day-rollover").size(), 1u);
  stop();
  EXPECT_EQ(stored_secs(), 211);
  EXPECT_EQ(slots().back().duration_secs, 29);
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
    while (done.wait_for(std::chrono::milliseconds{10}) != std::future_status::ready)
      cells_.app_usage_flushed->notify_waiters();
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
  while (!cells_.app_usage_flush->has_listener()) std::this_thread::yield();
  EXPECT_TRUE(run([&] {
    start();
    tick(3);
    stop();
  }));
  quit = true;
  tracker.join();
  EXPECT_EQ(answered.load(), 1);
}

// A stub with saved seconds survives a Stop whose end lies before its start.
TEST_F(ActorTest, StubWithSavedSecondsSurvivesABackwardsClock) {
  start();
  tick(120);
  ASSERT_EQ(slots()[0].duration_secs, 120);
  clock_->set_utc(at("2024-03-05T09:50:00Z"));
  stop();
  const auto rows = slots();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].duration_secs, 120);
  EXPECT_EQ(rows[0].synced, 0);
  EXPECT_FALSE(actor().state().running);
}

class PlusOneZoneTest : public TimerFixture {
 protected:
  PlusOneZoneTest() : TimerFixture("Etc/GMT-1", at("2024-01-10T22:55:00Z")) {}
};

TEST_F(PlusOneZoneTest, SessionAcrossLocalMidnightClosesAtMidnight) {
  start();
  EXPECT_EQ(slots()[0].local_date, "2024-01-10");
  tick(300);  // 23:00:00Z is local midnight
  auto rows = slots();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].ended_at, "2024-01-10T23:00:00Z");
  EXPECT_EQ(rows[0].duration_secs, 300);
  EXPECT_EQ(rows[0].synced, 0);
  EXPECT_EQ(rows[1].started_at, "2024-01-10T23:00:00Z");
  EXPECT_EQ(rows[1].local_date, "2024-01-11");
  EXPECT_EQ(rows[1].synced, 2);
  EXPECT_EQ(ui_->payloads("day-rollover"), std::vector<std::string>{"null"});
  EXPECT_EQ(ui_->payloads("timer-tick").back(),
            R"({"total_secs":0,"is_running":true,"project_id":"proj-1","on_break":false,"break_secs":0})");
}

class HavanaDstTest : public TimerFixture {
 protected:
  // 2024-03-10: Cuba's clocks jump from 00:00 straight to 01:00 (05:00Z).
  HavanaDstTest() : TimerFixture("America/Havana", at("2024-03-10T04:50:00Z")) {}
};

TEST_F(HavanaDstTest, SessionAcrossAMissingMidnightRollsOverAtOneOClock) {
  start();
  EXPECT_EQ(slots()[0].local_date, "2024-03-09");
  log::LogCapture logs;
  tick(600);
  auto rows = slots();
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[0].ended_at, "2024-03-10T05:00:00Z");
  EXPECT_EQ(rows[0].duration_secs, 600);
  EXPECT_EQ(rows[1].started_at, "2024-03-10T05:00:00Z");
  EXPECT_EQ(rows[1].local_date, "2024-03-10");
  EXPECT_TRUE(logs.contains(
      "[timer] midnight_utc_of: midnight non-existent (DST spring-forward), using 01:00 local as chunk boundary"));
}

}  // namespace
}  // namespace tembrel::timer::testing
