// A session whose wall clock is set while tracking, from the timer's ticks to what the batch
// builder sends: the session's pieces follow one another, so whether the builder sees them in one
// batch or in several, online or while every upload fails, every second that really passed is
// sent once and nothing is discarded, also when the member stops and starts again while the clock
// is still behind. The application usage and the screenshots of the session lie on its time line,
// as its slots do. And an empty slot the input hook saw the member's input in goes up even though
// the activity listener's counters stalled.
#include <gtest/gtest.h>

#include <map>

#include "app_tracker/actor.hpp"
#include "app_tracker/start.hpp"
#include "db/testing/raw_rows.hpp"
#include "platform/fake/fake_monitor_capture.hpp"
#include "platform/folders.hpp"
#include "platform/testing/fixed_folders.hpp"
#include "screenshot/capture_store.hpp"
#include "sync/batch.hpp"
#include "timer/testing/hooked_fixture.hpp"
#include "util/runtime/named_thread.hpp"
#include "util/runtime/runtime.hpp"
#include "util/time_text.hpp"

namespace tembrel::sync {
namespace {

using std::chrono::hours;
using std::chrono::seconds;

struct Sent {
  util::UtcTime start, end;
  std::int64_t secs = 0;
  std::int64_t usage_secs = 0;
};

class ClockStepRun : public timer::testing::HookedTimerFixture {
 protected:
  ClockStepRun() {
    store_.sign_in(tembrel::testing::ProfileRow{}.id(profile_id_).remote_id("member-1").created_at("t").last_used_at(
        std::nullopt));
  }

  // The application tracker beside the timer, as the program runs it, with the member's editor
  // in front.
  app_tracker::AppTracker& apps() {
    if (!apps_) {
      app_tracker::AppTrackerInputs in;
      app_tracker::take_timer_cells(in, cells_);
      in.pool = pool_;
      in.settings = settings_;
      in.clock = clock_;
      in.start_sampler = [] {
        auto q = std::make_shared<app_tracker::SampleQueue>();
        util::runtime::NamedThread worker("sampler", [q] {
          app_tracker::run_sampler_worker(*q, [] {
            return std::optional<app_tracker::WindowSample>(app_tracker::WindowSample{"Editor", "notes.txt", {}});
          });
          q->close_receiving();
        });
        return std::optional<app_tracker::SampleSender>(app_tracker::SampleSender(q, std::move(worker)));
      };
      apps_.emplace(std::move(in));
    }
    return *apps_;
  }
  // A table's next case: no rows, no actor, no application tracker.
  void next_case() {
    fresh_case();
    ASSERT_TRUE(pool_->execute("DELETE FROM app_usage"));
    ASSERT_TRUE(pool_->execute("DELETE FROM screenshots"));
    apps_.reset();
    sent_.clear();
    real_ = 0;
    usage_recorded_ = 0;
    seconds_ = 0;
  }
  // The member works: every second typed and counted as active, as the listener and the tracker
  // would count it, and every fifth the application in front is sampled.
  void work(int secs) {
    for (int i = 0; i < secs; ++i) {
      type();
      cells_.activity->active_seconds.fetch_add(1);
      cells_.activity->total_seconds.fetch_add(1);
      tick();
      if (++seconds_ % app_tracker::SAMPLE_SECS == 0) sample();
    }
    real_ += secs;
  }
  // One pass of the application tracker: while the timer runs it counts a sample, after a Stop it
  // writes what it holds.
  void sample() {
    if (cells_.handle.running->load()) usage_recorded_ += app_tracker::SAMPLE_SECS;
    apps().pass(false);
  }
  // One sync cycle: the batch is built (its repairs and discards written) and, online, accepted
  // entry by entry.
  void cycle(bool online) {
    auto batch = build_sync_batch_now(*pool_, profile_id_, 300, *clock_, &ahead_, cells_.slots_with_input.get());
    ASSERT_TRUE(batch) << batch.error().text();
    if (!online) return;
    for (std::size_t i = 0; i < batch->entries.size(); ++i) {
      const auto& e = batch->entries[i];
      const auto& id = batch->slots[i].client_id;
      EXPECT_FALSE(sent_.contains(id)) << "sent twice: " << id;
      std::int64_t usage = 0;
      for (const auto& a : e.appActivity) usage += a.durationSeconds;
      sent_[id] = {*util::parse_rfc3339(e.startedAt), *util::parse_rfc3339(e.endedAt), e.durationSeconds, usage};
      ASSERT_TRUE(pool_->execute("UPDATE time_slots SET synced = 1, remote_id = ? WHERE id = ?",
                                 {"r-" + id, batch->slots[i].slot_id}));
    }
  }
  std::int64_t count(const std::string& sql) {
    auto row = db::testing::fetch_optional(*pool_, sql);
    return row && *row ? std::get<std::int64_t>((**row)[0]) : -1;
  }

  SlotsAheadOfClock ahead_;
  std::map<std::string, Sent> sent_;
  std::optional<app_tracker::AppTracker> apps_;
  std::int64_t real_ = 0;
  std::int64_t usage_recorded_ = 0;
  std::int64_t seconds_ = 0;
};

TEST_F(ClockStepRun, EveryRealSecondIsSentOnceWhateverTheStepAndTheUploads) {
  struct Case {
    std::int64_t step_back;
    bool online;
    bool stop_after_first_upload;
    // A Stop and a new Start while the clock is still behind.
    bool restart = false;
  };
  std::vector<Case> cases;
  for (std::int64_t step : {1, 30, 3600})
    for (bool online : {true, false}) {
      for (bool after : {false, true}) cases.push_back({step, online, after});
      cases.push_back({step, online, false, true});
    }
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("set back {}s, {}, stopped {} the first upload{}", c.step_back,
                             c.online ? "online" : "offline", c.stop_after_first_upload ? "after" : "before",
                             c.restart ? ", started again while behind" : ""));
    next_case();
    start();
    work(90);
    clock_->set_utc(clock_->now_utc() - seconds{c.step_back});
    work(60);
    if (c.stop_after_first_upload) {
      cycle(c.online);
      work(700);  // across a chunk boundary
    }
    if (c.restart) {
      stop();
      sample();
      cycle(c.online);
      start();
      work(60);
    }
    stop();
    sample();
    cycle(c.online);

    // No two pieces of the session overlap in the store.
    auto rows = slots();
    for (std::size_t i = 1; i < rows.size(); ++i)
      EXPECT_LE(*util::parse_rfc3339(rows[i - 1].ended_at), *util::parse_rfc3339(rows[i].started_at))
          << rows[i - 1].ended_at << " after " << rows[i].started_at;

    // Online again, and past the times a clock set back an hour wrote ahead of itself.
    clock_->advance(seconds{c.step_back + 600});
    cycle(true);
    cycle(true);
    EXPECT_EQ(count("SELECT COUNT(*) FROM time_slots WHERE synced = 3"), 0) << "discarded";
    EXPECT_EQ(count("SELECT COUNT(*) FROM time_slots WHERE synced != 1"), 0) << "not sent";
    std::int64_t total = 0;
    std::int64_t usage = 0;
    std::vector<Sent> spans;
    for (const auto& [id, s] : sent_) {
      total += s.secs;
      usage += s.usage_secs;
      spans.push_back(s);
    }
    std::sort(spans.begin(), spans.end(), [](const Sent& a, const Sent& b) { return a.start < b.start; });
    for (std::size_t i = 1; i < spans.size(); ++i) EXPECT_LE(spans[i - 1].end, spans[i].start) << "a second sent twice";
    EXPECT_EQ(total, real_);
    // The usage goes up with its slots: none of it lies outside them, but for the last sample of
    // each, whose five seconds may reach past the slot's end.
    EXPECT_EQ(count("SELECT COUNT(*) FROM app_usage WHERE duration_secs = 0"), 0) << "usage dropped";
    EXPECT_GE(usage, usage_recorded_ - app_tracker::SAMPLE_SECS * static_cast<std::int64_t>(spans.size()));
    EXPECT_LE(usage, usage_recorded_);
  }
}

// The member types, but the activity listener stalled (its counters and its last input stand
// still): the input hook sees the input, the timer notes the slot, and the builder sends the empty
// slot as it is instead of discarding it as idle time. A slot nobody typed in still is.
TEST_F(ClockStepRun, AnEmptySlotTheInputHookSawInputInIsSentThoughTheListenerStalled) {
  struct Case {
    const char* name;
    bool typed;
    db::models::SyncState first_slot;
  };
  const Case cases[] = {
      {"typed, seen by the input hook alone", true, db::models::SyncState::Synced},
      {"nobody typed", false, db::models::SyncState::Discarded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    next_case();
    start();
    for (int i = 0; i < 700; ++i) {
      if (c.typed) type(/*stalled=*/true);
      tick();
    }
    stop();
    cycle(true);
    const auto rows = slots();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].duration_secs, 600);
    EXPECT_EQ(rows[0].activity_percent, 0);
    EXPECT_EQ(rows[0].synced, static_cast<std::int64_t>(c.first_slot));
  }
}

// Shots taken while the member works are kept, and one taken after they left is discarded at the
// idle pause, whichever way the wall clock was set before: a shot's time is on the session's time
// line, as the idle start is.
TEST_F(ClockStepRun, AShotFromTheTimeAwayIsDiscardedWhicheverWayTheClockWasSet) {
  struct Case {
    const char* name;
    std::chrono::seconds step;
  };
  const Case cases[] = {{"set back an hour", -hours{1}}, {"set forward an hour", hours{1}}};
  util::runtime::Runtime runtime;
  auto desktop = std::make_shared<platform::fake::FakeMonitorCapture>();
  desktop->add_monitor(800, 600);
  screenshot::CaptureStoreEnv env;
  env.pool = pool_;
  env.folders = std::make_shared<platform::FixedFolders>(store_.dir().path());
  env.capturer = std::make_shared<screenshot::ScreenCapturer>(
      screenshot::ScreenCapturer::Options{desktop, clock_, [](std::string) {}});
  env.running = cells_.handle.running;
  env.clock = clock_;
  env.wall_offset = cells_.wall_offset;
  env.auth_store = &store_.auth();
  const auto shoot = [&] {
    ASSERT_TRUE(util::runtime::block_on(
        runtime, screenshot::capture_and_store("offset 57s", cells_.open_slot_id->get().value_or(0), env, false)));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    next_case();
    auto s = settings_->get();
    s.idle_detection_enabled = true;
    s.keep_idle_mode = db::models::KeepIdleMode::PROMPT;
    s.idle_timeout_seconds = 300;
    settings_->set(s);
    start();
    work(100);
    clock_->set_utc(clock_->now_utc() + c.step);
    work(100);
    shoot();
    work(30);
    tick(60);  // away
    shoot();
    tick(300);
    ASSERT_TRUE(actor().state().idle_window_opened);
    auto shots = db::testing::fetch_all(*pool_, "SELECT synced FROM screenshots ORDER BY id");
    ASSERT_TRUE(shots);
    ASSERT_EQ(shots->size(), 2u);
    using db::models::SyncState;
    EXPECT_EQ(std::get<std::int64_t>((*shots)[0][0]), static_cast<std::int64_t>(SyncState::Pending)) << "at work";
    EXPECT_EQ(std::get<std::int64_t>((*shots)[1][0]), static_cast<std::int64_t>(SyncState::Discarded)) << "away";
    stop();
  }
}

}  // namespace
}  // namespace tembrel::sync
