#pragma once
// A real store in a temporary folder with short helpers to put rows in and read them back.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "db/database.hpp"
#include "db/pool.hpp"
#include "db/profile_auth.hpp"
#include "platform/fake/fake_data_protection.hpp"
#include "support/temp_dir.hpp"

namespace tembrel::sync::store_testing {

struct SlotRow {
  std::int64_t profile_id = 1;
  std::string project_id = "p-1";
  // Offsets from SQLite's 'now' ("-25 hours"); the end is what the cleanup rules look at.
  std::string started = "-20 minutes";
  std::optional<std::string> ended = std::string("-10 minutes");
  std::int64_t duration_secs = 600;
  std::int64_t activity_percent = 50;
  std::int64_t synced = 0;
  std::int64_t attempts = 0;
  std::int64_t is_break = 0;
  std::string time_type = "WORK";
  std::optional<std::string> closed_reason;
  std::optional<std::string> remote_id;
  std::optional<std::string> client_id;
};

class StoreFixture {
 public:
  StoreFixture() {
    auto opened = db::open_database_in(dir_.path(), util::system_clock());
    if (!opened) ADD_FAILURE() << opened.error().text();
    pool_ = *opened;
    store_.set_storage_root(dir_.path());
    store_.set_protection(std::make_shared<platform::FakeDataProtection>());
  }

  // The token files of this store's profiles.
  const db::ProfileAuthStore& auth() const { return store_; }

  // An active profile with its token file; its local id.
  std::int64_t user(const std::string& remote_id, const std::string& access, const std::string& refresh,
                    std::optional<std::int64_t> expires_at = std::nullopt,
                    std::optional<std::string> org_id = std::nullopt) {
    exec("INSERT INTO users (remote_id, email, name, access_token, refresh_token, created_at, is_active, last_used_at, "
         "org_id) VALUES (?, 'm@example.com', 'Member', '', '', '2024-01-01T00:00:00Z', 1, '2024-01-01T00:00:00Z', ?)",
         {remote_id, db::opt(org_id)});
    auto saved = store_.save(remote_id, {access, refresh, expires_at, std::nullopt});
    if (!saved) ADD_FAILURE() << saved.error();
    return last_id("users");
  }

  db::Pool& pool() { return *pool_; }
  std::shared_ptr<db::Pool> shared_pool() { return pool_; }
  const tembrel::testing::TempDir& dir() const { return dir_; }

  std::int64_t slot(const SlotRow& s = {}) {
    auto ts = [](const std::string& off) { return "strftime('%Y-%m-%dT%H:%M:%SZ', 'now', '" + off + "')"; };
    const std::string sql =
        "INSERT INTO time_slots (profile_id, project_id, started_at, ended_at, duration_secs, synced, sync_attempts, "
        "is_break, time_type, closed_reason, remote_id, client_id, started_at_local_date, activity_percent) VALUES (?, ?, " +
        ts(s.started) + ", " + (s.ended ? ts(*s.ended) : std::string("NULL")) +
        ", ?, ?, ?, ?, ?, ?, ?, ?, date('now', 'localtime'), ?)";
    exec(sql, {s.profile_id, s.project_id, s.duration_secs, s.synced, s.attempts, s.is_break, s.time_type,
               db::opt(s.closed_reason), db::opt(s.remote_id), db::opt(s.client_id), s.activity_percent});
    return last_id("time_slots");
  }

  std::int64_t screenshot(std::int64_t slot_id, const std::string& path, std::int64_t synced = 0,
                          std::int64_t attempts = 0, const std::string& taken_at_offset = "-15 minutes") {
    exec("INSERT INTO screenshots (time_slot_id, file_path, taken_at, synced, sync_attempts) VALUES (?, ?, "
         "strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', '" + taken_at_offset + "'), ?, ?)",
         {slot_id, path, synced, attempts});
    return last_id("screenshots");
  }

  std::int64_t idle_period(std::int64_t slot_id, std::int64_t synced = 0, std::int64_t attempts = 0,
                           const std::string& from = "-18 minutes", const std::string& to = "-16 minutes") {
    exec("INSERT INTO idle_periods (time_slot_id, started_at, ended_at, duration_secs, synced, sync_attempts) VALUES "
         "(?, strftime('%Y-%m-%dT%H:%M:%SZ', 'now', '" + from + "'), strftime('%Y-%m-%dT%H:%M:%SZ', 'now', '" + to +
             "'), 120, ?, ?)",
         {slot_id, synced, attempts});
    return last_id("idle_periods");
  }

  std::int64_t note(std::int64_t profile_id, const std::string& content, const std::string& created_at,
                    std::int64_t attempts = 0) {
    exec("INSERT INTO notes (client_note_id, profile_id, project_id, content, created_at, synced, sync_attempts) "
         "VALUES (lower(hex(randomblob(16))), ?, 'p-1', ?, ?, 0, ?)",
         {profile_id, content, created_at, attempts});
    return last_id("notes");
  }

  void exec(const std::string& sql, const std::vector<db::Value>& values = {}) {
    auto r = pool_->execute(sql, values);
    if (!r) ADD_FAILURE() << sql << ": " << r.error().text();
  }

  std::int64_t count(const std::string& sql, const std::vector<db::Value>& values = {}) {
    auto r = pool_->fetch_optional(sql, values);
    if (!r || !*r) {
      ADD_FAILURE() << sql;
      return -1;
    }
    return std::get<std::int64_t>((**r)[0]);
  }

  std::optional<std::string> text(const std::string& sql, const std::vector<db::Value>& values = {}) {
    auto r = pool_->fetch_optional(sql, values);
    if (!r || !*r) return std::nullopt;
    if (const auto* s = std::get_if<std::string>(&(**r)[0])) return *s;
    return std::nullopt;
  }

  std::vector<std::int64_t> ids(const std::string& table) {
    std::vector<std::int64_t> out;
    auto r = pool_->fetch_all("SELECT id FROM " + table + " ORDER BY id");
    if (r)
      for (const auto& row : *r) out.push_back(std::get<std::int64_t>(row[0]));
    return out;
  }

 private:
  std::int64_t last_id(const std::string& table) { return count("SELECT MAX(id) FROM " + table); }

  tembrel::testing::TempDir dir_;
  std::shared_ptr<db::Pool> pool_;
  db::ProfileAuthStore store_;
};

}  // namespace tembrel::sync::store_testing
