#pragma once
// A signed-in profile over a real store in a temporary folder, a scripted desktop, and the
// capture-and-store environment over both, with the events and wake-ups it produced.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "db/database.hpp"
#include "db/profile_auth.hpp"
#include "platform/fake/fake_data_protection.hpp"
#include "platform/fake/fake_monitor_capture.hpp"
#include "platform/folders.hpp"
#include "screenshot/capture_store.hpp"
#include "tests/support/temp_dir.hpp"
#include "util/testing/manual_clock.hpp"
#include "util/time_text.hpp"
#include "util/runtime/notify.hpp"

namespace tembrel::screenshot::testing {

class ShotFixture : public ::testing::Test {
 protected:
  ShotFixture() {
    clock = std::make_shared<util::ManualClock>(*util::parse_rfc3339("2024-03-05T10:05:00Z"));
    auto opened = db::open_database_in(dir.path(), clock);
    if (!opened) throw std::runtime_error(opened.error().text());
    pool = *opened;
    auth.set_storage_root(dir.path());
    auth.set_protection(std::make_shared<platform::FakeDataProtection>());
    if (!auth.save("member-1", db::ProfileAuthState{"access", "refresh", std::nullopt, std::nullopt}))
      throw std::runtime_error("token file not written");
    exec("INSERT INTO users (id, remote_id, email, name, access_token, refresh_token, created_at, is_active) "
         "VALUES (1, 'member-1', 'm@example.com', 'Member', '', '', 't', 1)");
    env.pool = pool;
    env.folders = std::make_shared<platform::FixedFolders>(dir.path());
    env.emit_taken = [this](const std::string& p) {
      std::lock_guard lock(mu);
      events.push_back(p);
    };
    env.sync_wake = std::make_shared<util::runtime::Notify>();
    env.capturer = std::make_shared<ScreenCapturer>(ScreenCapturer::Options{desktop, clock, [this](std::string m) {
                                                                               std::lock_guard lock(mu);
                                                                               reports.push_back(std::move(m));
                                                                             }});
    env.running = std::make_shared<std::atomic<bool>>(true);
    env.clock = clock;
    env.auth_store = &auth;
  }

  void exec(const std::string& sql, const std::vector<db::Value>& values = {}) {
    auto r = pool->execute(sql, values);
    if (!r) throw std::runtime_error(r.error().text());
  }
  std::int64_t count(const std::string& sql, const std::vector<db::Value>& values = {}) {
    auto r = pool->fetch_optional(sql, values);
    if (!r || !*r) throw std::runtime_error("count failed");
    return std::get<std::int64_t>((**r)[0]);
  }
  std::int64_t add_slot(const std::string& started_at, std::int64_t is_break = 0, std::int64_t profile = 1) {
    exec("INSERT INTO time_slots (profile_id, project_id, started_at, is_break, time_type, synced) VALUES (?, 'p', ?, ?, ?, 2)",
         {profile, started_at, is_break, std::string(is_break ? "BREAK" : "WORK")});
    return count("SELECT MAX(id) FROM time_slots");
  }
  std::filesystem::path screens() const { return screens_folder(dir.path(), "member-1"); }
  std::vector<std::filesystem::path> files() const {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(screens(), ec)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }

  tembrel::testing::TempDir dir{"tembrel-shots"};
  std::shared_ptr<util::ManualClock> clock;
  std::shared_ptr<db::Pool> pool;
  db::ProfileAuthStore auth;
  std::shared_ptr<platform::fake::FakeMonitorCapture> desktop = std::make_shared<platform::fake::FakeMonitorCapture>();
  CaptureStoreEnv env;
  std::mutex mu;
  std::vector<std::string> events;
  std::vector<std::string> reports;
};

}  // namespace tembrel::screenshot::testing
