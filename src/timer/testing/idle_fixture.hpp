#pragma once
// The idle tests' fixture: the timer actor of TimerFixture with idle detection set up, the
// member's input and return, and the idle rows and screenshots it leaves.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "db/testing/raw_rows.hpp"
#include "timer/testing/timer_fixture.hpp"

namespace tembrel::timer::testing {

class IdleTest : public TimerFixture {
 protected:
  void configure(db::models::KeepIdleMode mode, std::uint64_t timeout = 300) {
    auto s = settings_->get();
    s.idle_detection_enabled = true;
    s.keep_idle_mode = mode;
    s.idle_timeout_seconds = timeout;
    settings_->set(s);
  }
  // The listener saw input in this second.
  void input() {
    cells_.activity->last_activity_secs = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(clock_->now_utc().time_since_epoch()).count());
  }
  // One-second ticks until the clock reads `t`.
  void tick_until(std::string_view t) {
    while (clock_->now_utc() < at(t)) tick();
  }
  struct IdleRow {
    std::int64_t slot = 0;
    std::string started_at, ended_at;
    std::int64_t duration = 0;
  };
  std::vector<IdleRow> idle_rows() {
    std::vector<IdleRow> out;
    auto rows = db::testing::fetch_all(*pool_, "SELECT time_slot_id, started_at, ended_at, duration_secs FROM idle_periods ORDER BY id");
    if (!rows) return out;
    for (auto& r : *rows)
      out.push_back({std::get<std::int64_t>(r[0]), std::get<std::string>(r[1]), std::get<std::string>(r[2]),
                     std::get<std::int64_t>(r[3])});
    return out;
  }
  std::filesystem::path screenshot(std::int64_t slot, std::string_view taken_at) {
    const auto path = store_.dir().path() / fmt::format("shot-{}.jpg", taken_at.substr(11, 8));
    std::ofstream(path) << "jpeg";
    store_.insert(
        tembrel::testing::ScreenshotRow{}.time_slot_id(slot).file_path(path.string()).taken_at(std::string(taken_at)));
    return path;
  }
  std::vector<std::int64_t> screenshot_states() {
    std::vector<std::int64_t> out;
    if (auto rows = db::testing::fetch_all(*pool_, "SELECT synced FROM screenshots ORDER BY id"))
      for (auto& r : *rows) out.push_back(std::get<std::int64_t>(r[0]));
    return out;
  }
  bool called(std::string_view what) {
    for (const auto& c : ui_->window_calls())
      if (c == what) return true;
    return false;
  }
  // Runs until the idle pause: input at 10:01:40, nothing after.
  void pause_after_away(db::models::KeepIdleMode mode = db::models::KeepIdleMode::PROMPT) {
    configure(mode);
    start();
    tick_until("2024-03-05T10:01:40Z");
    input();
    tick_until("2024-03-05T10:06:40Z");
  }
  // The member comes back at `t` and the window opens on the next tick.
  void come_back_at(std::string_view t) {
    tick_until(t);
    input();
    tick();
  }
};

}  // namespace tembrel::timer::testing
