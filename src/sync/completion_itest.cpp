#include "sync/completion.hpp"

#include <gtest/gtest.h>

#include "support/test_store.hpp"
#include "sync/testing/slots.hpp"
#include "util/runtime/runtime.hpp"
#include "util/testing/manual_clock.hpp"

namespace tembrel::sync {
namespace {

namespace rt = util::runtime;
using tembrel::testing::IdlePeriodRow;
using tembrel::testing::ScreenshotRow;
using tembrel::testing::sqlite_now;
using tembrel::testing::UsageRow;
using testing::ten_minutes_ago;

struct CompletionTest : ::testing::Test {
  tembrel::testing::TestStore store;
  rt::Runtime runtime;
  util::ManualClock clock{util::UtcTime{std::chrono::seconds{1'700'000'000}}};
  std::vector<std::pair<std::string, std::string>> events;

  void complete(std::uint64_t synced_count, std::int64_t profile = 1) {
    EmitAll emit = [this](std::string_view e, const nlohmann::ordered_json& p) { events.emplace_back(e, p.dump()); };
    rt::block_on(runtime, complete_sync_cycle(store.shared_pool(), emit, synced_count, profile, clock));
  }
  std::int64_t attempts(const std::string& table, std::int64_t id) {
    return store.count("SELECT sync_attempts FROM " + table + " WHERE id = ?", {id});
  }
  std::int64_t usage(std::int64_t slot, const std::string& name) {
    return store.insert(
        UsageRow{}.time_slot_id(slot).app_name(name).window_title("t").duration_secs(60).started_at("2024-01-01T00:00:00Z"));
  }
  std::int64_t screenshot(std::int64_t slot, const std::string& path, SyncState synced, std::int64_t attempts) {
    return store.insert(ScreenshotRow{}
                            .time_slot_id(slot)
                            .file_path(path)
                            .taken_at(sqlite_now("-15 minutes", "%Y-%m-%dT%H:%M:%S+00:00"))
                            .synced(synced)
                            .sync_attempts(attempts));
  }
  std::int64_t usage_synced(std::int64_t id) { return store.count("SELECT synced FROM app_usage WHERE id = ?", {id}); }
};

TEST_F(CompletionTest, ASyncedSlotAnnouncesTheCycleAndGivesStuckRowsNewAttempts) {
  using enum SyncState;
  const auto synced = store.insert(ten_minutes_ago().synced(Synced).remote_id("te-1"));
  const auto stuck = store.insert(ten_minutes_ago().synced(Pending).sync_attempts(20));
  const auto almost = store.insert(ten_minutes_ago().synced(Pending).sync_attempts(19));
  const auto held = store.insert(ten_minutes_ago().synced(Held).sync_attempts(20));
  // A screenshot is charged attempts only while its slot is synced; that is where the reset
  // has to reach it, or it keeps its file and its slot for good.
  const auto shot = screenshot(synced, "/nowhere/a.jpg", Pending, 20);
  const auto uploaded_shot = screenshot(synced, "/nowhere/b.jpg", Synced, 20);
  const auto idle = store.insert(IdlePeriodRow{}
                                     .time_slot_id(synced)
                                     .started_at(sqlite_now("-18 minutes"))
                                     .ended_at(sqlite_now("-16 minutes"))
                                     .duration_secs(120)
                                     .sync_attempts(20));
  const auto note = store.insert(tembrel::testing::NoteRow{}
                                     .profile_id(1)
                                     .project_id("p-1")
                                     .content("n")
                                     .created_at("2024-01-01T00:00:00Z")
                                     .sync_attempts(20));
  const auto other_profile = store.insert(ten_minutes_ago().profile_id(2).synced(Pending).sync_attempts(20));

  complete(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "sync-completed");
  EXPECT_EQ(events[0].second, "\"2023-11-14T22:13:20+00:00\"");
  EXPECT_EQ(attempts("time_slots", stuck), 0);
  EXPECT_EQ(attempts("time_slots", almost), 19);
  EXPECT_EQ(attempts("time_slots", held), 20);
  EXPECT_EQ(attempts("time_slots", other_profile), 20);
  EXPECT_EQ(attempts("screenshots", shot), 0);
  EXPECT_EQ(attempts("screenshots", uploaded_shot), 20);
  EXPECT_EQ(attempts("idle_periods", idle), 0);
  EXPECT_EQ(attempts("notes", note), 0);
}

TEST_F(CompletionTest, WithoutASyncedSlotOnlyTheUsageRowsAndStubsAreTidied) {
  const auto synced = store.insert(ten_minutes_ago().synced(SyncState::Synced).remote_id("te-1"));
  const auto pending = store.insert(ten_minutes_ago().synced(SyncState::Pending).sync_attempts(20));
  const auto stub =
      store.insert(ten_minutes_ago().ended_at(sqlite_now("-11 minutes")).duration_secs(0).synced(SyncState::Pending));
  const auto on_synced = usage(synced, "Editor");
  const auto on_pending = usage(pending, "Editor");
  const auto blank_on_pending = usage(pending, "   ");

  complete(0);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(attempts("time_slots", pending), 20);
  EXPECT_EQ(usage_synced(on_synced), 1);
  EXPECT_EQ(usage_synced(on_pending), 0);
  EXPECT_EQ(usage_synced(blank_on_pending), 1);
  EXPECT_EQ(store.count("SELECT COUNT(*) FROM time_slots WHERE id = ?", {stub}), 0);
}

}  // namespace
}  // namespace tembrel::sync
