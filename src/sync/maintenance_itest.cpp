#include "sync/maintenance.hpp"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "support/test_store.hpp"
#include "sync/testing/slots.hpp"
#include "util/log.hpp"

namespace tembrel::sync {
namespace {

using tembrel::testing::IdlePeriodRow;
using tembrel::testing::ScreenshotRow;
using tembrel::testing::sqlite_now;
using testing::SlotRow;

// A slot of profile 1 that ended `ago` before SQLite's 'now'.
SlotRow ended(const char* ago) { return testing::ten_minutes_ago().ended_at(sqlite_now(ago)); }

struct MaintenanceTest : ::testing::Test {
  tembrel::testing::TestStore store;
  std::optional<std::int64_t> open_id;
  MaintenanceEnv env() {
    MaintenanceEnv e;
    e.pool = store.shared_pool();
    e.app_data_dir = [this]() -> std::expected<std::filesystem::path, std::string> { return store.dir().path(); };
    e.open_slot_id = [this] { return open_id; };
    e.clock = util::system_clock();  // the sweep compares real file times
    return e;
  }
  bool exists(std::int64_t id) { return store.count("SELECT COUNT(*) FROM time_slots WHERE id = ?", {id}) == 1; }
  std::int64_t screenshot(std::int64_t slot, const std::string& path, SyncState synced = SyncState::Pending) {
    return store.insert(ScreenshotRow{}
                            .time_slot_id(slot)
                            .file_path(path)
                            .taken_at(sqlite_now("-15 minutes", "%Y-%m-%dT%H:%M:%S+00:00"))
                            .synced(synced));
  }
};

TEST_F(MaintenanceTest, DeletesExactlyTheRowsPastTheirTime) {
  struct Case {
    const char* what;
    SlotRow row;
    bool survives;
  };
  using enum SyncState;
  const Case cases[] = {
      {"fresh zero stub", ended("-9 minutes").duration_secs(0).synced(Stub), true},
      {"old zero stub", ended("-11 minutes").duration_secs(0).synced(Stub), false},
      {"old zero pending", ended("-11 minutes").duration_secs(0).synced(Pending), false},
      {"old zero break", ended("-1 hours").duration_secs(0).synced(Pending).is_break(1), true},
      {"old zero break type", ended("-1 hours").duration_secs(0).synced(Pending).time_type("BREAK"), true},
      {"synced 23h", ended("-23 hours").synced(Synced), true},
      {"synced 25h", ended("-25 hours").synced(Synced), false},
      {"pending 19 attempts old", ended("-30 days").synced(Pending).sync_attempts(19), true},
      {"pending 20 attempts 6 days", ended("-6 days").synced(Pending).sync_attempts(20), true},
      {"pending 20 attempts 8 days", ended("-8 days").synced(Pending).sync_attempts(20), false},
      {"discarded 6 days", ended("-6 days").synced(Discarded), true},
      {"discarded 8 days", ended("-8 days").synced(Discarded), false},
      {"held old", ended("-30 days").synced(Held), true},
      {"stub old with duration", ended("-30 days").synced(Stub), true},
      {"no end", testing::ten_minutes_ago().ended_at(std::nullopt).duration_secs(0).synced(Pending).sync_attempts(25), true},
  };
  std::vector<std::pair<std::int64_t, const Case*>> made;
  for (const auto& c : cases) made.emplace_back(store.insert(c.row), &c);

  run_maintenance_pass(env());
  for (const auto& [id, c] : made) EXPECT_EQ(exists(id), c->survives) << c->what;
}

TEST_F(MaintenanceTest, SyncedSlotWaitsForItsPendingChildren) {
  const auto with_shot = store.insert(ended("-25 hours").synced(SyncState::Synced));
  screenshot(with_shot, (store.dir() / "a.jpg").string());
  const auto with_idle = store.insert(ended("-25 hours").synced(SyncState::Synced));
  store.insert(IdlePeriodRow{}
                   .time_slot_id(with_idle)
                   .started_at(sqlite_now("-18 minutes"))
                   .ended_at(sqlite_now("-16 minutes"))
                   .duration_secs(120));
  const auto with_skipped_shot = store.insert(ended("-25 hours").synced(SyncState::Synced));
  screenshot(with_skipped_shot, (store.dir() / "b.jpg").string(), SyncState::Discarded);
  run_maintenance_pass(env());
  EXPECT_TRUE(exists(with_shot));
  EXPECT_TRUE(exists(with_idle));
  EXPECT_FALSE(exists(with_skipped_shot));
  EXPECT_EQ(store.count("SELECT COUNT(*) FROM screenshots WHERE time_slot_id = ?", {with_skipped_shot}), 0);
}

TEST_F(MaintenanceTest, RunningTimersOpenRowIsNeverDeleted) {
  // A zero-length open row whose last save lies more than ten minutes back (a long idle prompt).
  const auto open = store.insert(ended("-20 minutes").duration_secs(0).synced(SyncState::Stub));
  const auto other = store.insert(ended("-20 minutes").duration_secs(0).synced(SyncState::Stub));
  open_id = open;
  run_maintenance_pass(env());
  EXPECT_TRUE(exists(open));
  EXPECT_FALSE(exists(other));
}

TEST_F(MaintenanceTest, ReportsAbandonedWorkBeforeDeletingIt) {
  log::LogCapture logs;
  store.insert(ended("-8 days").duration_secs(600).synced(SyncState::Pending).sync_attempts(20));
  store.insert(ended("-9 days").duration_secs(300).synced(SyncState::Pending).sync_attempts(21));
  run_maintenance_pass(env());
  EXPECT_TRUE(logs.contains("[cleanup] Deleted 2 tracked slot(s) totalling 900s that never reached the server"));
  EXPECT_TRUE(logs.contains("WORK_ABANDONED slots=2 seconds=900"));
  EXPECT_TRUE(logs.contains("[cleanup] deleted 2 time_slots"));

  logs.clear();
  run_maintenance_pass(env());
  EXPECT_FALSE(logs.contains("WORK_ABANDONED"));
  EXPECT_FALSE(logs.contains("[cleanup] deleted"));
}

TEST_F(MaintenanceTest, WalIsEmptyAfterThePass) {
  for (int i = 0; i < 200; ++i) store.insert(ended("-8 days").synced(SyncState::Discarded));
  const auto wal = store.dir() / "tembrel.db-wal";
  ASSERT_TRUE(std::filesystem::exists(wal));
  ASSERT_GT(std::filesystem::file_size(wal), 0u);
  log::LogCapture logs;
  run_maintenance_pass(env());
  EXPECT_EQ(logs.messages("tembrel_lib::db"), std::vector<std::string>{"[db] WAL checkpoint executed"})
      << "said once per pass";
  EXPECT_EQ(std::filesystem::file_size(wal), 0u);
  EXPECT_EQ(store.count("SELECT COUNT(*) FROM time_slots"), 0);
}

// The largest the write-ahead log may grow to while a long uploaded history is deleted: a few
// chunks' worth, where one statement over the whole history grew it to the size of all it deleted.
constexpr std::uintmax_t kWalBound = 4u << 20;

TEST_F(MaintenanceTest, ALongHistoryGoesInSmallStepsAndTheFileShrinksAfter) {
  namespace fs = std::filesystem;
  std::vector<SlotRow> slots(3000, ended("-2 days").synced(SyncState::Synced).remote_id("r"));
  const auto ids = tembrel::testing::insert_all(store.pool(), slots);
  std::vector<tembrel::testing::UsageRow> usage;
  std::vector<ScreenshotRow> shots;
  std::vector<IdlePeriodRow> idle;
  for (auto id : ids) {
    for (int u = 0; u < 20; ++u)
      usage.push_back(tembrel::testing::UsageRow{}
                          .time_slot_id(id)
                          .app_name("Editor")
                          .window_title(std::string(120, 'w'))
                          .started_at("2024-03-05T10:00:00+00:00")
                          .synced(SyncState::Synced));
    shots.push_back(ScreenshotRow{}.time_slot_id(id).file_path("/gone.jpg").taken_at("t").synced(SyncState::Synced));
    idle.push_back(IdlePeriodRow{}.time_slot_id(id).started_at("s").ended_at("e").duration_secs(60).synced(SyncState::Synced));
  }
  tembrel::testing::insert_all(store.pool(), usage);
  tembrel::testing::insert_all(store.pool(), shots);
  tembrel::testing::insert_all(store.pool(), idle);
  store.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  const auto file = store.dir() / "tembrel.db";
  const auto wal = store.dir() / "tembrel.db-wal";
  const auto before = fs::file_size(file);

  // The log's size, sampled all through the pass: it only grows between its truncations.
  std::atomic<bool> done{false};
  std::uintmax_t largest = 0;
  std::thread sampler([&] {
    while (!done) {
      std::error_code ec;
      const auto size = fs::file_size(wal, ec);
      if (!ec) largest = std::max(largest, size);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  run_maintenance_pass(env());
  done = true;
  sampler.join();

  EXPECT_EQ(store.count("SELECT COUNT(*) FROM time_slots"), 0);
  EXPECT_EQ(store.count("SELECT COUNT(*) FROM app_usage"), 0);
  EXPECT_LT(largest, kWalBound) << "the log during the pass, bytes";
  EXPECT_LT(fs::file_size(file), before / 4) << "the store after the pass, bytes; before: " << before;
  EXPECT_EQ(fs::file_size(wal), 0u);
}

TEST_F(MaintenanceTest, SweepsOrphanFilesOfProfilesAndTheSharedFolder) {
  namespace fs = std::filesystem;
  const auto screens = store.dir() / "profiles" / "u-1" / "screens";
  const auto shared = store.dir() / "screenshots";
  fs::create_directories(screens);
  fs::create_directories(shared);
  const auto kept = screens / "kept.jpg";
  const auto orphan = screens / "orphan.jpg";
  const auto gone_with_slot = shared / "old.jpg";
  // Old enough for the sweep, which leaves files younger than an hour alone.
  for (const auto& p : {kept, orphan, gone_with_slot}) {
    tembrel::testing::write_file(p, "jpeg");
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(2));
  }
  // A file beside the profile folders is not a folder to sweep and is left alone.
  tembrel::testing::write_file(store.dir() / "profiles" / "note.txt", "x");

  const auto live = store.insert(ended("-1 hours").synced(SyncState::Pending));
  screenshot(live, kept.string());
  const auto old = store.insert(ended("-8 days").synced(SyncState::Discarded));
  screenshot(old, gone_with_slot.string(), SyncState::Discarded);

  run_maintenance_pass(env());
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_FALSE(fs::exists(orphan));
  EXPECT_FALSE(fs::exists(gone_with_slot));
  EXPECT_TRUE(fs::exists(store.dir() / "profiles" / "note.txt"));
}

TEST_F(MaintenanceTest, MissingFoldersAreSilent) {
  log::LogCapture logs;
  run_maintenance_pass(env());
  for (const auto& m : logs.messages()) EXPECT_EQ(m.find("sweep"), std::string::npos) << m;
}

}  // namespace
}  // namespace tembrel::sync
