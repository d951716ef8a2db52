#include "db/models/time_slot_sync.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_store.hpp"

namespace tembrel::db::models {
namespace {

using tembrel::testing::SlotRow;
using tembrel::testing::TestStore;

// The release takes every Held slot of the profile back to Pending with a fresh attempt count and
// clears the reasons of a hold, byte for byte; any other reason stays.
TEST(HeldSlotRelease, ClearsTheReasonOfEveryHoldAndKeepsTheOthers) {
  struct Case {
    std::optional<std::string> reason;
    std::optional<std::string> after;
  };
  const Case cases[] = {
      {"SERVER_TRACKING_LIMIT_REACHED", std::nullopt},
      {"SERVER_TRACKING_NOT_ALLOWED", std::nullopt},
      {"SERVER_NO_ACCESS", std::nullopt},
      {"SERVER_PROJECT_NOT_FOUND", std::nullopt},
      {"CARRIED_OVER", "CARRIED_OVER"},
      {"SERVER_CONFLICT", "SERVER_CONFLICT"},
      {"server_no_access", "server_no_access"},
      {"SERVER_NO_ACCESS ", "SERVER_NO_ACCESS "},
      {std::nullopt, std::nullopt},
  };
  constexpr std::int64_t kProfile = 7;
  TestStore store;
  std::vector<std::int64_t> held;
  for (const auto& c : cases)
    held.push_back(store.insert(
        SlotRow{}.profile_id(kProfile).synced(SyncState::Held).closed_reason(c.reason).sync_attempts(5)));
  const auto pending = store.insert(
      SlotRow{}.profile_id(kProfile).synced(SyncState::Pending).closed_reason("SERVER_NO_ACCESS").sync_attempts(5));
  const auto others = store.insert(
      SlotRow{}.profile_id(kProfile + 1).synced(SyncState::Held).closed_reason("SERVER_NO_ACCESS").sync_attempts(5));

  auto released = release_held_slots(store.pool(), kProfile);
  ASSERT_TRUE(released) << released.error().text();
  EXPECT_EQ(*released, static_cast<std::int64_t>(std::size(cases)));

  const auto reason_of = [&](std::int64_t id) {
    return store.text("SELECT closed_reason FROM time_slots WHERE id = ?", {id});
  };
  const auto state_of = [&](std::int64_t id) {
    return store.rows("SELECT synced, sync_attempts FROM time_slots WHERE id = ?", {id}).at(0);
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.reason.value_or("(no reason)"));
    EXPECT_EQ(state_of(held[i]), "0|0");
    EXPECT_EQ(reason_of(held[i]), c.after);
  }
  EXPECT_EQ(state_of(pending), "0|5") << "a slot that is not held is left alone";
  EXPECT_EQ(reason_of(pending), "SERVER_NO_ACCESS");
  EXPECT_EQ(state_of(others), "4|5") << "another profile's held slot is left alone";
  EXPECT_EQ(reason_of(others), "SERVER_NO_ACCESS");
}

}  // namespace
}  // namespace tembrel::db::models
