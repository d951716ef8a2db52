#pragma once
// A signed-in profile on the test store, a scripted desktop, and the capture-and-store
// environment over both, with the events and wake-ups it produced.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fake/fake_monitor_capture.hpp"
#include "platform/folders.hpp"
#include "platform/testing/fixed_folders.hpp"
#include "screenshot/capture_store.hpp"
#include "support/test_store.hpp"
#include "util/testing/manual_clock.hpp"
#include "util/time_text.hpp"
#include "util/runtime/notify.hpp"

namespace tembrel::screenshot::testing {

using tembrel::testing::SyncState;

class ShotFixture : public ::testing::Test {
 protected:
  ShotFixture() {
    store.sign_in(tembrel::testing::ProfileRow{}.id(1).remote_id("member-1").created_at("t").last_used_at(std::nullopt));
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
    env.auth_store = &store.auth();
  }

  void exec(const std::string& sql, const std::vector<db::Value>& values = {}) { store.exec(sql, values); }
  std::int64_t count(const std::string& sql, const std::vector<db::Value>& values = {}) { return store.count(sql, values); }
  // The open row of a running timer.
  std::int64_t add_slot(const std::string& started_at, std::int64_t is_break = 0, std::int64_t profile = 1) {
    return store.insert(tembrel::testing::SlotRow{}
                            .profile_id(profile)
                            .project_id("p")
                            .started_at(started_at)
                            .is_break(is_break)
                            .time_type(is_break ? "BREAK" : "WORK")
                            .synced(SyncState::Stub));
  }
  std::filesystem::path screens() const { return screens_folder(dir.path(), "member-1"); }
  std::vector<std::filesystem::path> files() const {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(screens(), ec)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }

  std::shared_ptr<util::ManualClock> clock =
      std::make_shared<util::ManualClock>(*util::parse_rfc3339("2024-03-05T10:05:00Z"));
  tembrel::testing::TestStore store{clock, "tembrel-shots"};
  const tembrel::testing::TempDir& dir = store.dir();
  std::shared_ptr<db::Pool> pool = store.shared_pool();
  std::shared_ptr<platform::fake::FakeMonitorCapture> desktop = std::make_shared<platform::fake::FakeMonitorCapture>();
  CaptureStoreEnv env;
  std::mutex mu;
  std::vector<std::string> events;
  std::vector<std::string> reports;
};

}  // namespace tembrel::screenshot::testing
