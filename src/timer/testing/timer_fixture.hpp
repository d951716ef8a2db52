#pragma once
// A timer actor on the test store, with a manual clock and a recording UI.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/models/runtime_settings.hpp"
#include "db/testing/raw_rows.hpp"
#include "support/refusal.hpp"
#include "support/test_store.hpp"
#include "timer/actor.hpp"
#include "timer/testing/recording_timer_ui.hpp"
#include "timer/timer_handle.hpp"
#include "util/testing/manual_clock.hpp"
#include "util/testing/scoped_local_zone.hpp"
#include "util/time_text.hpp"

namespace tembrel::timer::testing {

using tembrel::testing::Refusal;
using tembrel::testing::SlotRow;
using tembrel::testing::SyncState;

// A time_slots row as the actor left it.
struct StoredSlot {
  std::int64_t id = 0;
  std::string project_id;
  std::int64_t profile_id = 0;
  std::string started_at;
  std::string ended_at;
  std::int64_t duration_secs = 0;
  std::int64_t activity_percent = 0;
  std::int64_t keyboard_percent = 0;
  std::int64_t mouse_percent = 0;
  std::int64_t tracked_secs = 0;
  std::int64_t synced = 0;
  std::string client_id;
  std::string local_date;
  std::int64_t is_break = 0;
  std::string closed_reason;
  std::string time_type;
};

inline util::UtcTime at(std::string_view rfc3339) { return *util::parse_rfc3339(rfc3339); }

class TimerFixture : public ::testing::Test {
 protected:
  explicit TimerFixture(std::string zone = "UTC", util::UtcTime start = at("2024-03-05T10:00:00Z"))
      : zone_(zone), clock_(std::make_shared<util::ManualClock>(start)), store_(clock_), pool_(store_.shared_pool()) {
    cells_ = timer::make_timer_cells();
    // Sessions here run for minutes without input; the idle tests turn detection on themselves.
    auto settings = db::models::default_tracking_settings();
    settings.idle_detection_enabled = false;
    settings_ = std::make_shared<db::models::RuntimeSettings>(settings);
    ui_ = std::make_shared<RecordingTimerUi>();
  }

  TimerActorInputs inputs() {
    TimerActorInputs in;
    in.pool = pool_;
    in.clock = clock_;
    in.ui = ui_;
    in.activity = cells_.activity;
    in.settings = settings_;
    in.handle = cells_.handle;
    in.open_slot_id = cells_.open_slot_id;
    in.wall_offset = cells_.wall_offset;
    in.app_usage_flush = cells_.app_usage_flush;
    in.app_usage_flushed = cells_.app_usage_flushed;
    in.retry_sleep = [](std::chrono::milliseconds) {};
    in.load_profile_id = [this] { return profile_id_; };
    in.check_input_hook = check_input_hook_;
    in.slots_with_input = cells_.slots_with_input;
    in.kept_file = kept_file_;
    in.network = network_;
    return in;
  }

  TimerActor& actor() {
    if (!actor_) {
      actor_ = std::make_unique<TimerActor>(inputs());
      actor_->start_up();
    }
    return *actor_;
  }

  void start(const std::string& project = "proj-1") { actor().on_message(timer::TimerCommand::start(project)); }
  void stop() { actor().on_message(timer::TimerCommand::stop()); }
  // n ticks, `step` apart (one second unless told).
  void tick(int n = 1, std::chrono::seconds step = std::chrono::seconds{1}) {
    for (int i = 0; i < n; ++i) {
      clock_->advance(step);
      actor().on_tick(clock_->now_utc());
    }
  }
  // A table's next case starts afresh at `start`: no rows, no actor, nothing shown, the fixture's
  // settings (idle detection off) and no input seen.
  void fresh_case(std::string_view start = "2024-03-05T10:00:00Z") {
    ASSERT_TRUE(pool_->execute("DELETE FROM idle_periods"));
    ASSERT_TRUE(pool_->execute("DELETE FROM time_slots"));
    actor_.reset();
    ui_->clear();
    auto s = db::models::default_tracking_settings();
    s.idle_detection_enabled = false;
    settings_->set(s);
    clock_->set_utc(at(start));
    cells_.activity->last_activity_secs = 0;
  }
  std::int64_t stored_secs() {
    std::int64_t total = 0;
    for (const auto& r : slots()) total += r.duration_secs;
    return total;
  }

  std::vector<StoredSlot> slots() {
    auto rows = db::testing::fetch_all(*pool_,
        "SELECT id, project_id, profile_id, started_at, ended_at, duration_secs, activity_percent, keyboard_percent, "
        "mouse_percent, tracked_secs, synced, client_id, started_at_local_date, is_break, closed_reason, time_type "
        "FROM time_slots ORDER BY id");
    std::vector<StoredSlot> out;
    if (!rows) return out;
    auto i64 = [](const db::Value& v) { auto* p = std::get_if<std::int64_t>(&v); return p ? *p : 0; };
    auto txt = [](const db::Value& v) { auto* p = std::get_if<std::string>(&v); return p ? *p : std::string{}; };
    for (auto& r : *rows)
      out.push_back({i64(r[0]), txt(r[1]), i64(r[2]), txt(r[3]), txt(r[4]), i64(r[5]), i64(r[6]), i64(r[7]),
                     i64(r[8]), i64(r[9]), i64(r[10]), txt(r[11]), txt(r[12]), i64(r[13]), txt(r[14]), txt(r[15])});
    return out;
  }

  SlotStore store() { return {pool_, clock_, [](std::chrono::milliseconds) {}, std::nullopt, network_}; }
  // The store refuses the statement on the table (where `when` holds) with SQLite's abort, as a
  // full disk would, until the guard goes.
  Refusal refuse(std::string statement, std::string table = "time_slots", std::string when = {},
                 std::string message = "no") {
    return {*pool_, {.table = table, .statement = statement, .when = when, .message = message}};
  }

  util::ScopedLocalZone zone_;
  std::shared_ptr<util::ManualClock> clock_;
  tembrel::testing::TestStore store_;
  std::shared_ptr<db::Pool> pool_;  // the store's
  timer::TimerCells cells_;
  std::shared_ptr<db::models::RuntimeSettings> settings_;
  std::shared_ptr<RecordingTimerUi> ui_;
  // The network context new slots copy; the fixture's own, as the sync engine would refresh it.
  std::shared_ptr<network::NetworkState> network_ = std::make_shared<network::NetworkState>();
  std::int64_t profile_id_ = 1;
  // The input hooks' idle clock; empty: the listener's alone.
  std::function<std::optional<std::uint64_t>(std::uint64_t)> check_input_hook_;
  // Where a kept stop is written; none: memory only.
  std::shared_ptr<platform::ReservedFile> kept_file_;
  std::unique_ptr<TimerActor> actor_;
};

// The actor's own tests take the fixture as it is.
class ActorTest : public TimerFixture {};

}  // namespace tembrel::timer::testing
