// A failure report travels through the crash-report client to the service stand-in whole.
#include "sync/failure_report.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "crash/client.hpp"
#include "support/dev_service.hpp"

namespace tembrel::sync {
namespace {

TEST(SyncFailureReportDelivery, TagsExtrasAndFingerprintReachTheService) {
  tembrel::testing::DevService svc;
  auto client = crash::Client::start({.dsn = "http://key@127.0.0.1:" + std::to_string(svc.port()) + "/7",
      .clock = util::system_clock()});
  ASSERT_TRUE(client);
  const std::vector<BatchedSlot> slots{{"2024-03-05T10:00:00+00:00", "c-1", {4}, "WORK", 9, 1, 600, 70, false}};
  report_sync_failure(client->get(), FailureOccasion::SingleEntryConflict, api::ApiError::http(409, "DUPLICATE"),
                      slots, 0, 1);
  ASSERT_TRUE((*client)->flush(std::chrono::seconds(10)));

  const auto events = nlohmann::json::parse(svc.control_get("crash/events").body)["events"];
  ASSERT_EQ(events.size(), 1u);
  const auto& e = events[0]["event"];
  EXPECT_EQ(e["level"], "warning");
  EXPECT_EQ(e["message"]["formatted"], "Sync failed: single entry 409 conflict");
  EXPECT_EQ(e["tags"]["sync.failure_stage"], "single_entry_409_conflict");
  EXPECT_EQ(e["tags"]["sync.error_code"], "DUPLICATE");
  EXPECT_EQ(e["tags"]["sync.individual_failures"], "1");
  EXPECT_EQ(e["extra"]["sync.error"], "409 DUPLICATE");
  EXPECT_EQ(e["extra"]["sync.sample_slots"][0]["slot_id"], 9);
  EXPECT_EQ(e["fingerprint"], nlohmann::json::parse(R"(["sync","single_entry_409_conflict","409"])"));
}

}  // namespace
}  // namespace tembrel::sync
