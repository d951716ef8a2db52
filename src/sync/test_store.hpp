#pragma once
// A real store in a temporary folder with helpers to lay out slots, usage and screenshots.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "db/database.hpp"
#include "tests/support/temp_dir.hpp"
#include "util/testing/manual_clock.hpp"
#include "util/time_text.hpp"

namespace tembrel::sync::testing {

inline util::UtcTime at(std::string_view rfc3339) { return *util::parse_rfc3339(rfc3339); }

struct SlotRow {
  std::int64_t profile_id = 1;
  std::string project_id = "project-1";
  std::string started_at = "2024-03-05T10:00:00Z";
  std::optional<std::string> ended_at = "2024-03-05T10:10:00Z";
  std::int64_t duration_secs = 600;
  std::int64_t activity_percent = 50;
  std::int64_t keyboard_percent = 20;
  std::int64_t mouse_percent = 30;
  std::int64_t tracked_secs = 600;
  std::int64_t is_break = 0;
  std::string time_type = "WORK";
  std::int64_t synced = 0;
  std::int64_t sync_attempts = 0;
  std::optional<std::string> client_id = std::nullopt;
  std::optional<std::string> closed_reason = std::nullopt;
  std::optional<std::string> local_date = "2024-03-05";
  std::optional<std::string> public_ip = std::nullopt;
  std::optional<std::string> gateway_mac = std::nullopt;
  std::optional<std::string> reason = std::nullopt;
};

class StoreFixture : public ::testing::Test {
 protected:
  StoreFixture() : clock_(std::make_shared<util::ManualClock>(at("2024-03-05T12:00:00Z"))) {
    auto pool = db::open_database_in(dir_.path(), clock_);
    if (!pool) throw std::runtime_error(pool.error().text());
    pool_ = *pool;
  }

  std::int64_t add_slot(const SlotRow& s) {
    auto r = pool_->execute(
        "INSERT INTO time_slots (profile_id, project_id, started_at, ended_at, duration_secs, activity_percent, "
        "keyboard_percent, mouse_percent, tracked_secs, is_break, time_type, synced, sync_attempts, client_id, "
        "closed_reason, started_at_local_date, network_public_ip, network_gateway_mac, network_unavailability_reason) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {s.profile_id, s.project_id, s.started_at, db::opt(s.ended_at), s.duration_secs, s.activity_percent,
         s.keyboard_percent, s.mouse_percent, s.tracked_secs, s.is_break, s.time_type, s.synced, s.sync_attempts,
         db::opt(s.client_id), db::opt(s.closed_reason), db::opt(s.local_date), db::opt(s.public_ip),
         db::opt(s.gateway_mac), db::opt(s.reason)});
    if (!r) throw std::runtime_error(r.error().text());
    return last_id("time_slots");
  }

  std::int64_t add_usage(std::int64_t slot, std::string app, std::string title, std::optional<std::string> url,
                         std::int64_t duration, std::string started_at, std::int64_t synced = 0) {
    auto r = pool_->execute(
        "INSERT INTO app_usage (time_slot_id, app_name, window_title, url, duration_secs, started_at, synced) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)",
        {slot, app, title, db::opt(url), duration, started_at, synced});
    if (!r) throw std::runtime_error(r.error().text());
    return last_id("app_usage");
  }

  std::int64_t add_screenshot(std::int64_t slot, std::string path, std::int64_t synced = 0) {
    auto r = pool_->execute("INSERT INTO screenshots (time_slot_id, file_path, taken_at, synced) VALUES (?, ?, ?, ?)",
                            {slot, path, std::string("2024-03-05T10:01:00+00:00"), synced});
    if (!r) throw std::runtime_error(r.error().text());
    return last_id("screenshots");
  }

  // The newest row of a table (the pool may hand each statement another connection).
  std::int64_t last_id(const std::string& table) {
    auto row = pool_->fetch_optional("SELECT max(id) FROM " + table);
    return std::get<std::int64_t>((**row)[0]);
  }

  db::Value cell(std::string_view sql, std::int64_t id) {
    auto row = pool_->fetch_optional(sql, {id});
    if (!row || !*row) return db::Null{};
    return (**row)[0];
  }
  std::int64_t int_of(std::string_view sql, std::int64_t id) { return std::get<std::int64_t>(cell(sql, id)); }
  std::optional<std::string> text_of(std::string_view sql, std::int64_t id) {
    auto v = cell(sql, id);
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    return std::nullopt;
  }

  tembrel::testing::TempDir dir_;
  std::shared_ptr<util::ManualClock> clock_;
  std::shared_ptr<db::Pool> pool_;
};

}  // namespace tembrel::sync::testing
