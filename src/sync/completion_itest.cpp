#include "sync/completion.hpp"

#include <gtest/gtest.h>

#include "sync/testing/store_fixture.hpp"
#include "util/runtime/runtime.hpp"
#include "util/testing/manual_clock.hpp"

namespace tembrel::sync {
namespace {

namespace rt = util::runtime;

struct CompletionTest : ::testing::Test {
  store_testing::StoreFixture store;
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
    store.exec("INSERT INTO app_usage (time_slot_id, app_name, window_title, duration_secs, started_at, synced) "
               "VALUES (?, ?, 't', 60, '2024-01-01T00:00:00Z', 0)",
               {slot, name});
    return store.count("SELECT MAX(id) FROM app_usage");
  }
  std::int64_t usage_synced(std::int64_t id) { return store.count("SELECT synced FROM app_usage WHERE id = ?", {id}); }
};

TEST_F(CompletionTest, ASyncedSlotAnnouncesTheCycleAndGivesStuckRowsNewAttempts) {
  const auto synced = store.slot({.synced = 1, .remote_id = "te-1"});
  const auto stuck = store.slot({.synced = 0, .attempts = 20});
  const auto almost = store.slot({.synced = 0, .attempts = 19});
  const auto held = store.slot({.synced = 4, .attempts = 20});
  // A screenshot is charged attempts only while its slot is synced; that is where the reset
  // has to reach it, or it keeps its file and its slot for good.
  const auto shot = store.screenshot(synced, "/nowhere/a.jpg", 0, 20);
  const auto uploaded_shot = store.screenshot(synced, "/nowhere/b.jpg", 1, 20);
  const auto idle = store.idle_period(synced, 0, 20);
  const auto note = store.note(1, "n", "2024-01-01T00:00:00Z", 20);
  const auto other_profile = store.slot({.profile_id = 2, .synced = 0, .attempts = 20});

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
  const auto synced = store.slot({.synced = 1, .remote_id = "te-1"});
  const auto pending = store.slot({.synced = 0, .attempts = 20});
  const auto stub = store.slot({.ended = "-11 minutes", .duration_secs = 0, .synced = 0});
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
