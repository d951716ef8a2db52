#pragma once
// The refused-write tests' fixture: the timer actor of TimerFixture, the member away and back at
// the idle prompt, the store refusing the slots' writes, and the rows and events it leaves.
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "db/testing/raw_rows.hpp"
#include "timer/testing/timer_fixture.hpp"

namespace tembrel::timer::testing {

// A stored slot or idle period, as these tests compare them.
struct StoredSpan {
  std::string started_at, ended_at;
  std::int64_t duration = 0;
  bool is_break = false;
  bool operator==(const StoredSpan&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const StoredSpan& r) {
  return os << r.started_at << " → " << r.ended_at << " " << r.duration << "s" << (r.is_break ? " break" : "");
}

class RefusedStopTest : public TimerFixture {
 protected:
  std::uint64_t secs_of(util::UtcTime t) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
  }
  // The listener saw input in this second.
  void input() { cells_.activity->last_activity_secs = secs_of(clock_->now_utc()); }
  void tick_until(std::string_view t) {
    while (clock_->now_utc() < at(t)) tick();
  }
  void idle_prompt(std::uint64_t timeout = 300) {
    auto s = settings_->get();
    s.idle_detection_enabled = true;
    s.keep_idle_mode = db::models::KeepIdleMode::PROMPT;
    s.idle_timeout_seconds = timeout;
    settings_->set(s);
  }
  // Input at 10:01:40 and none after: the idle pause comes at 10:06:40.
  void pause_after_away() {
    idle_prompt();
    start();
    tick_until("2024-03-05T10:01:40Z");
    input();
    tick_until("2024-03-05T10:06:40Z");
    ASSERT_TRUE(actor().state().idle_window_opened);
  }
  // The member is back at `t`: the prompt opens on that tick.
  void come_back_at(std::string_view t) {
    tick_until(t);
    input();
    tick();
    ASSERT_TRUE(actor().state().idle_ui_visible);
  }
  // Every write of time_slots refused (a full disk); a second call changes nothing.
  void refuse_slots() {
    if (!refused_update_) refused_update_.emplace(refuse("UPDATE"));
    if (!refused_insert_) refused_insert_.emplace(refuse("INSERT"));
  }
  void allow_slots() {
    refused_update_.reset();
    refused_insert_.reset();
  }
  std::vector<StoredSpan> rows() {
    std::vector<StoredSpan> out;
    for (const auto& r : slots()) out.push_back({r.started_at, r.ended_at, r.duration_secs, r.is_break != 0});
    return out;
  }
  std::vector<StoredSpan> idle_rows() {
    std::vector<StoredSpan> out;
    if (auto r = db::testing::fetch_all(*pool_, "SELECT started_at, ended_at, duration_secs FROM idle_periods ORDER BY id"))
      for (auto& v : *r)
        out.push_back({std::get<std::string>(v[0]), std::get<std::string>(v[1]), std::get<std::int64_t>(v[2]), false});
    return out;
  }
  std::string last_tick() {
    const auto ticks = ui_->payloads("timer-tick");
    return ticks.empty() ? std::string{} : ticks.back();
  }
  std::string stopped_tick(std::int64_t total) {
    return fmt::format(R"({{"total_secs":{},"is_running":false,"project_id":null,"on_break":false,"break_secs":0}})",
                       total);
  }
  std::optional<Refusal> refused_update_, refused_insert_, refused_away_;
};

}  // namespace tembrel::timer::testing
