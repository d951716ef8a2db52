#pragma once
// The application tracker on the test store, a manual clock, and a sampler thread that answers
// from a script.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_tracker/actor.hpp"
#include "app_tracker/start.hpp"
#include "db/models/tracking_settings.hpp"
#include "db/testing/raw_rows.hpp"
#include "support/refusal.hpp"
#include "support/test_store.hpp"
#include "timer/timer_handle.hpp"
#include "util/testing/manual_clock.hpp"
#include "util/time_text.hpp"
#include "util/unix_time.hpp"

namespace tembrel::app_tracker::testing {

struct UsageRow {
  std::int64_t slot = 0;
  std::string app;
  std::string title;
  std::optional<std::string> url;
  std::int64_t duration = 0;
  std::string started_at;
  std::int64_t synced = 0;
};

class TrackerFixture : public ::testing::Test {
 protected:
  TrackerFixture()
      : clock_(std::make_shared<util::ManualClock>(*util::parse_rfc3339("2024-03-05T10:00:00Z"))),
        store_(clock_),
        pool_(store_.shared_pool()) {
    cells_ = timer::make_timer_cells();
    settings_ = std::make_shared<db::models::RuntimeSettings>(db::models::default_tracking_settings());
  }
  ~TrackerFixture() override { stop(); }

  // What the scripted sampler answers next (nothing: no sample); it may throw.
  void answer_with(std::function<std::optional<WindowSample>()> f) {
    std::lock_guard lock(mu_);
    script_ = std::move(f);
  }
  void answer(std::optional<WindowSample> s) {
    answer_with([s] { return s; });
  }

  AppTrackerInputs inputs() {
    AppTrackerInputs in;
    take_timer_cells(in, cells_);
    in.pool = pool_;
    in.settings = settings_;
    in.clock = clock_;
    in.answer_wait = std::chrono::seconds{2};
    in.start_sampler = [this]() -> std::optional<SampleSender> {
      auto q = std::make_shared<SampleQueue>();
      worker_ = std::thread([this, q] {
        run_sampler_worker(*q, [this] {
          std::function<std::optional<WindowSample>()> f;
          {
            std::lock_guard lock(mu_);
            f = script_;
          }
          return f();
        });
        q->close_receiving();
      });
      return SampleSender(q);
    };
    return in;
  }

  AppTracker& tracker() {
    if (!tracker_) tracker_ = std::make_unique<AppTracker>(inputs());
    return *tracker_;
  }
  void stop() {
    tracker_.reset();  // its sender goes: the worker ends
    if (worker_.joinable()) worker_.join();
  }

  std::int64_t insert_slot() {
    return store_.insert(tembrel::testing::SlotRow{}.project_id("p1").started_at("2024-03-05T10:00:00Z"));
  }
  // Inserts of this application name fail from now on.
  void refuse_app(const std::string& app) {
    refused_.emplace_back(*pool_, tembrel::testing::Refusal::Of{.table = "app_usage",
                                                                .when = "NEW.app_name = '" + app + "'",
                                                                .message = "refused by test"});
  }
  void allow_all() { refused_.clear(); }

  std::vector<UsageRow> rows() {
    std::vector<UsageRow> out;
    auto r = db::testing::fetch_all(*pool_,
        "SELECT time_slot_id, app_name, window_title, url, duration_secs, started_at, synced FROM app_usage ORDER BY id");
    if (!r) throw std::runtime_error(r.error().text());
    for (auto& v : *r) {
      UsageRow u;
      u.slot = std::get<std::int64_t>(v[0]);
      u.app = std::get<std::string>(v[1]);
      u.title = std::get<std::string>(v[2]);
      if (auto* s = std::get_if<std::string>(&v[3])) u.url = *s;
      u.duration = std::get<std::int64_t>(v[4]);
      u.started_at = std::get<std::string>(v[5]);
      u.synced = std::get<std::int64_t>(v[6]);
      out.push_back(std::move(u));
    }
    return out;
  }

  // Timer running on `slot`, input just now.
  void track(std::optional<std::int64_t> slot) {
    cells_.handle.running->store(true);
    cells_.open_slot_id->set(slot);
    touch_input();
  }
  void touch_input(std::int64_t secs_ago = 0) {
    cells_.activity->last_activity_secs.store(static_cast<std::uint64_t>(util::unix_seconds(*clock_) - secs_ago));
  }
  // One pass five seconds after the last, input kept fresh.
  void tick(bool flush = false) {
    clock_->advance(std::chrono::seconds{5});
    touch_input();
    tracker().pass(flush);
  }

  std::shared_ptr<util::ManualClock> clock_;
  tembrel::testing::TestStore store_;
  std::shared_ptr<db::Pool> pool_;  // the store's
  timer::TimerCells cells_;
  std::shared_ptr<db::models::RuntimeSettings> settings_;
  std::mutex mu_;
  std::function<std::optional<WindowSample>()> script_ = [] {
    return std::optional<WindowSample>(WindowSample{"Editor", "notes.txt", std::nullopt});
  };
  std::thread worker_;
  std::unique_ptr<AppTracker> tracker_;
  std::vector<tembrel::testing::Refusal> refused_;
};

}  // namespace tembrel::app_tracker::testing
