#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "timer/start_answers.hpp"
#include "timer/testing/timer_fixture.hpp"
#include "util/log.hpp"
#include "util/uuid.hpp"
#include "util/runtime/notify.hpp"

namespace tembrel::timer::testing {
namespace {

using ::testing::Test;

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

// A quit that leaves the timer running has the progress written at once, between the minutes.
TEST_F(ActorTest, SaveProgressWritesTheSecondsSinceTheLastSaveAndAnswers) {
  start();
  tick(60);
  tick(48);
  cells_.activity->active_seconds = 90;
  actor().on_message(timer::TimerCommand::save_progress());
  EXPECT_EQ(slots()[0].duration_secs, 108);
  EXPECT_EQ(slots()[0].ended_at, "2024-03-05T10:01:48Z");
  EXPECT_EQ(slots()[0].activity_percent, 83);
  EXPECT_EQ(slots()[0].synced, 2);  // the row stays open: the next start settles it
  EXPECT_TRUE(actor().state().running);
  // Stopped, nothing is written, and it still answers.
  stop();
  const auto closed = slots()[0];
  actor().on_message(timer::TimerCommand::save_progress());
  EXPECT_EQ(slots()[0].duration_secs, closed.duration_secs);
  EXPECT_EQ(slots().size(), 1u);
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
  ASSERT_FALSE(actor().state().kept_stops.empty());
  refusal.lift();
  ASSERT_TRUE(pool_->execute("DELETE FROM time_slots"));
  tick(1, std::chrono::seconds{60});
  const auto rows = slots();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].started_at, "2024-03-05T10:00:00Z");
  EXPECT_EQ(rows[0].duration_secs, 50);
  EXPECT_EQ(rows[0].synced, 0);
  EXPECT_TRUE(actor().state().kept_stops.empty());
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
         EXPECT_FALSE(actor().state().kept_stops.empty());
         refused_piece.reset();
         stop();
         EXPECT_TRUE(actor().state().kept_stops.empty());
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

}  // namespace
}  // namespace tembrel::timer::testing
