// Settling slots on a real store: states, reasons, screenshots and their files.
#include "sync/settlement.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "shell/headless/headless_shell.hpp"
#include "support/refusal.hpp"
#include "support/test_store.hpp"
#include "sync/testing/slots.hpp"
#include "util/log.hpp"
#include "util/runtime/runtime.hpp"
#include "util/testing/manual_clock.hpp"

namespace tembrel::sync {
namespace {

namespace fs = std::filesystem;
using tembrel::testing::ScreenshotRow;
using testing::at;
using testing::ten_minutes_at_ten;

class Settlement : public ::testing::Test {
 protected:
  std::string shot_file(const std::string& name) {
    auto p = store_.dir() / name;
    tembrel::testing::write_file(p, "jpeg");
    return p.string();
  }
  std::int64_t add_screenshot(std::int64_t slot, const std::string& path, SyncState synced = SyncState::Pending) {
    return store_.insert(ScreenshotRow{}.time_slot_id(slot).file_path(path).synced(synced));
  }
  std::int64_t int_of(const std::string& sql, std::int64_t id) { return store_.count(sql, {id}); }
  std::optional<std::string> text_of(const std::string& sql, std::int64_t id) { return store_.text(sql, {id}); }
  std::int64_t state_of(std::int64_t slot) { return int_of("SELECT synced FROM time_slots WHERE id = ?", slot); }
  std::optional<std::string> reason_of(std::int64_t slot) {
    return text_of("SELECT closed_reason FROM time_slots WHERE id = ?", slot);
  }
  std::int64_t shot_state(std::int64_t id) { return int_of("SELECT synced FROM screenshots WHERE id = ?", id); }

  std::shared_ptr<util::ManualClock> clock_ = std::make_shared<util::ManualClock>(at("2024-03-05T12:00:00Z"));
  tembrel::testing::TestStore store_{clock_};
};

TEST_F(Settlement, PendingSlotsTakeTheStateAndLoseTheirUnsentScreenshots) {
  struct Case {
    SyncState state;
    std::optional<std::string> stored_reason;
    std::string reason;
    std::optional<std::string> reason_after;
  };
  const Case cases[] = {
      {SyncState::Discarded, std::nullopt, "OVERLAPPING_WORK_DUPLICATE", "OVERLAPPING_WORK_DUPLICATE"},
      {SyncState::Held, std::nullopt, "SERVER_NO_ACCESS", "SERVER_NO_ACCESS"},
      {SyncState::Discarded, "CARRIED_OVER", "ZERO_DURATION_AFTER_ADJUSTMENT", "CARRIED_OVER"},
      {SyncState::Held, "CARRIED_OVER", "SERVER_TRACKING_LIMIT_REACHED", "CARRIED_OVER"},
      {SyncState::Held, "USER_STOP", "SERVER_TRACKING_NOT_ALLOWED", "SERVER_TRACKING_NOT_ALLOWED"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const auto slot = store_.insert(ten_minutes_at_ten().closed_reason(c.stored_reason));
    const auto tag = std::to_string(n++);
    const auto unsent = shot_file("unsent-" + tag + ".jpg");
    const auto uploaded = shot_file("uploaded-" + tag + ".jpg");
    const auto s1 = add_screenshot(slot, unsent);
    const auto s2 = add_screenshot(slot, (store_.dir() / ("gone-" + tag + ".jpg")).string());  // file already deleted
    const auto s3 = add_screenshot(slot, uploaded, SyncState::Synced);

    log::LogCapture logs;
    const auto out = settle_slot_now(store_.pool(), c.reason, slot, c.state);
    EXPECT_TRUE(out.slot_changed);
    EXPECT_EQ(out.screenshots_found, 2u);
    EXPECT_EQ(state_of(slot), static_cast<std::int64_t>(c.state));
    EXPECT_EQ(reason_of(slot), c.reason_after);
    EXPECT_EQ(shot_state(s1), 3);
    EXPECT_EQ(shot_state(s2), 3);
    EXPECT_EQ(shot_state(s3), 1);
    EXPECT_FALSE(fs::exists(unsent));
    EXPECT_TRUE(fs::exists(uploaded));
    EXPECT_TRUE(logs.contains(fmt::format("[sync] slot {} settled as synced={}: reason={}, 2 screenshot(s) cleaned", slot,
                                          static_cast<int>(c.state), c.reason)));
    EXPECT_TRUE(logs.contains("[sync] deleted screenshot file for discarded slot"));
    EXPECT_FALSE(logs.contains("could not delete"));  // a file already gone is not worth a line
  }
}

TEST_F(Settlement, RowsNoLongerPendingAreLeftAloneWithTheirScreenshots) {
  for (std::int64_t synced : {1, 2, 3, 4}) {
    SCOPED_TRACE(synced);
    const auto slot = store_.insert(ten_minutes_at_ten().synced(synced).closed_reason("USER_STOP"));
    const auto file = shot_file("kept-" + std::to_string(synced) + ".jpg");
    const auto shot = add_screenshot(slot, file);
    const auto out = settle_slot_now(store_.pool(), "SERVER_CONFLICT", slot, SyncState::Discarded);
    EXPECT_FALSE(out.slot_changed);
    EXPECT_EQ(state_of(slot), synced);
    EXPECT_EQ(reason_of(slot), "USER_STOP");
    EXPECT_EQ(shot_state(shot), 0);
    EXPECT_TRUE(fs::exists(file));
  }
  // A slot deleted meanwhile: nothing to do, nothing fails.
  EXPECT_FALSE(settle_slot_now(store_.pool(), "SERVER_CONFLICT", 9999, SyncState::Discarded).slot_changed);
}

TEST_F(Settlement, RejectedSlotsAreHeldOnlyForAccessLoss) {
  util::runtime::Runtime rt;
  struct Case {
    const char* reason;
    SyncState state;
  };
  for (const auto& c : {Case{"SERVER_NO_ACCESS", SyncState::Held}, Case{"SERVER_PROJECT_NOT_FOUND", SyncState::Held},
                        Case{"SERVER_NO_ACCESS_EXTRA", SyncState::Discarded}, Case{"server_no_access", SyncState::Discarded},
                        Case{"SERVER_INVALID_DURATION", SyncState::Discarded},
                        Case{"SERVER_UNPROCESSABLE", SyncState::Discarded}}) {
    const auto slot = store_.insert(ten_minutes_at_ten());
    auto out = util::runtime::block_on(rt, settle_rejected_slot(store_.shared_pool(), c.reason, slot));
    EXPECT_TRUE(out.slot_changed) << c.reason;
    EXPECT_EQ(state_of(slot), static_cast<std::int64_t>(c.state)) << c.reason;
    EXPECT_EQ(reason_of(slot), c.reason);
    EXPECT_EQ(is_access_loss_reason(c.reason), c.state == SyncState::Held) << c.reason;
  }
  using db::models::AllowedApps;
  EXPECT_EQ(refusal_event_reason("SERVER_TRACKING_NOT_ALLOWED", AllowedApps::MOBILE_ONLY), "SERVER_TRACKING_DESKTOP_NOT_ALLOWED");
  EXPECT_EQ(refusal_event_reason("SERVER_TRACKING_NOT_ALLOWED", AllowedApps::ALL), "SERVER_TRACKING_NOT_ALLOWED");
  EXPECT_EQ(refusal_event_reason("SERVER_TRACKING_NOT_ALLOWED", AllowedApps::DESKTOP_ONLY), "SERVER_TRACKING_NOT_ALLOWED");
  EXPECT_EQ(refusal_event_reason("SERVER_TRACKING_LIMIT_REACHED", AllowedApps::MOBILE_ONLY), "SERVER_TRACKING_LIMIT_REACHED");
  EXPECT_EQ(tracking_policy_refused_payload("SERVER_TRACKING_LIMIT_REACHED"), R"({"reason":"SERVER_TRACKING_LIMIT_REACHED"})");
}

TEST_F(Settlement, AFailedSlotUpdateLeavesTheScreenshotsInPlace) {
  const auto slot = store_.insert(ten_minutes_at_ten());
  const auto file = shot_file("stays.jpg");
  const auto shot = add_screenshot(slot, file);
  tembrel::testing::Refusal refusal(
      store_.pool(), {.table = "time_slots", .statement = "UPDATE OF synced", .message = "refused for the test"});
  log::LogCapture logs;
  EXPECT_FALSE(settle_slot_now(store_.pool(), "SERVER_CONFLICT", slot, SyncState::Discarded).slot_changed);
  EXPECT_TRUE(logs.contains(fmt::format("[sync] could not settle slot {} as synced=3 (SERVER_CONFLICT): ", slot)));
  EXPECT_TRUE(logs.contains("— it stays pending"));
  EXPECT_EQ(state_of(slot), 0);
  EXPECT_EQ(shot_state(shot), 0);
  EXPECT_TRUE(fs::exists(file));
}

TEST_F(Settlement, DecisionsOfTheRefusalTablesOnTheStore) {
  struct Case {
    SlotDecision decision;
    std::int64_t state;
    std::int64_t attempts;
    std::optional<std::string> reason;
  };
  using K = DecisionKind;
  const Case cases[] = {
      {{K::Discarded, "SERVER_CONFLICT"}, 3, 2, "SERVER_CONFLICT"},
      {{K::Held, "SERVER_TRACKING_LIMIT_REACHED"}, 4, 2, "SERVER_TRACKING_LIMIT_REACHED"},
      {{K::Rejected, "SERVER_PROJECT_NOT_FOUND"}, 4, 2, "SERVER_PROJECT_NOT_FOUND"},
      {{K::Rejected, "SERVER_INVALID_TIME_RANGE"}, 3, 2, "SERVER_INVALID_TIME_RANGE"},
      {{K::AttemptCounted, ""}, 0, 3, std::nullopt},
      {{K::NoPenalty, ""}, 0, 2, std::nullopt},
  };
  util::runtime::Runtime rt;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.decision.reason);
    const auto slot = store_.insert(ten_minutes_at_ten().sync_attempts(2));
    util::runtime::block_on(rt, apply_slot_decision(store_.shared_pool(), slot, c.decision));
    EXPECT_EQ(state_of(slot), c.state);
    EXPECT_EQ(int_of("SELECT sync_attempts FROM time_slots WHERE id = ?", slot), c.attempts);
    EXPECT_EQ(reason_of(slot), c.reason);
  }
}

TEST(TrackingPolicyRefusedEvent, GoesToEveryWindowWithTheReason) {
  auto app = shell::headless::make_headless_app();
  ASSERT_TRUE(app.handle) << app.build_error.value_or("");
  EXPECT_TRUE(emit_tracking_policy_refused(app.app(), "SERVER_TRACKING_DESKTOP_NOT_ALLOWED"));
  const auto events = app.backend->emitted();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, std::nullopt);
  EXPECT_EQ(events[0].event, "tracking-policy-refused");
  EXPECT_EQ(events[0].payload.dump(), R"({"reason":"SERVER_TRACKING_DESKTOP_NOT_ALLOWED"})");
}

}  // namespace
}  // namespace tembrel::sync
