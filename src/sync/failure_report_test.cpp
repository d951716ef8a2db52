// The crash-report events of failed uploads: occasions, tags, extras and fingerprint.
#include "sync/failure_report.hpp"

#include <gtest/gtest.h>

namespace tembrel::sync {
namespace {

using api::ApiError;

std::vector<BatchedSlot> slots(std::size_t n) {
  std::vector<BatchedSlot> out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(BatchedSlot{"2024-03-05T10:00:00+00:00", "c-" + std::to_string(i), {1, 2}, i % 2 ? "BREAK" : "WORK",
                              static_cast<std::int64_t>(100 + i), 2, 600, 40, i % 2 == 1});
  return out;
}

TEST(SyncFailureReports, WhenAReportGoesOut) {
  struct Case {
    ApiError error;
    unsigned failed_before;
    std::optional<FailureOccasion> occasion;
  };
  using O = FailureOccasion;
  const Case cases[] = {
      {ApiError::http(409), 0, O::SingleEntryConflict},
      {ApiError::http(403, "NO_ACCESS"), 0, O::SingleEntryPermanentRejection},
      {ApiError::http(400), 0, O::SingleEntryBadRequest},
      {ApiError::http(503), 4, std::nullopt},
      {ApiError::http(503), 5, O::TransientServerError},
      {ApiError::transport("error sending request for url (x)"), 5, O::TransientServerError},
      {ApiError::transport("error sending request for url (x)"), 0, std::nullopt},
      {ApiError::http(401), 4, std::nullopt},
      {ApiError::http(401), 6, O::UnauthorizedAfterRefresh},
      {ApiError::http(404), 9, std::nullopt},
      {ApiError::http(422, "INTERNAL_ERROR"), 0, O::RequestRejected},
      {ApiError::http(403), 0, O::RequestRejected},
      {ApiError::http(429), 0, O::RequestRejected},
      {ApiError::http(413), 0, O::RequestRejected},
      {ApiError::http(409, "PERIOD_LOCKED"), 9, std::nullopt},
      {ApiError::http(403, "TRACKING_LIMIT_REACHED"), 9, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(batch_failure_occasion(c.error, c.failed_before), c.occasion) << fmt_api_error(c.error) << " after "
                                                                            << c.failed_before;
  EXPECT_EQ(individual_retry_occasion(3, 0), std::nullopt);
  EXPECT_EQ(individual_retry_occasion(2, 1), O::IndividualRetryPartial);
  EXPECT_EQ(individual_retry_occasion(0, 37), O::IndividualRetryTotal);
  EXPECT_EQ(occasion_info(O::IndividualRetryTotal).message, "Sync failed: all individual retries failed");
  EXPECT_EQ(occasion_info(O::TransientServerError).stage, "transient_server_error");
  EXPECT_EQ(occasion_info(O::SingleEntryConflict).level, crash::Level::Warning);
}

TEST(SyncFailureReports, EventCarriesTagsExtrasAndFingerprint) {
  const auto all = slots(37);
  const auto info = occasion_info(FailureOccasion::IndividualRetryTotal);
  auto e = build_sync_failure_event(info.message, info.level, info.stage, ApiError::http(400, "BAD"), all, 0, 37);
  EXPECT_EQ(e.message, "Sync failed: all individual retries failed");
  EXPECT_EQ(e.level, crash::Level::Error);
  EXPECT_EQ(e.tags, (std::map<std::string, std::string>{{"component", "sync"},
                                                        {"sync.error_status", "400"},
                                                        {"sync.error_code", "BAD"},
                                                        {"sync.endpoint", "desktop/time-entries/sync-v2"},
                                                        {"sync.failure_stage", "individual_retry_total_failure"},
                                                        {"sync.batch_size", "37"},
                                                        {"sync.individual_success", "0"},
                                                        {"sync.individual_failures", "37"}}));
  EXPECT_EQ(e.extra.at("sync.error"), "400 BAD");
  ASSERT_EQ(e.extra.at("sync.sample_slots").size(), 10u);
  EXPECT_EQ(e.extra.at("sync.sample_slots")[1].dump(),
            R"({"slot_id":101,"client_id":"c-1","started_at":"2024-03-05T10:00:00+00:00","duration_seconds":600,)"
            R"("activity_percent":40,"entry_type":"BREAK","is_break":true,"app_usage_sent":2})");
  EXPECT_EQ(e.fingerprint, (std::vector<std::string>{"sync", "individual_retry_total_failure", "400"}));
  const auto j = e.to_json();
  EXPECT_EQ(j["fingerprint"][2], "400");
  EXPECT_EQ(j["extra"]["sync.error"], "400 BAD");

  auto t = build_sync_failure_event("m", crash::Level::Warning, "single_entry_409_conflict",
                                    ApiError::transport("error sending request for url (x)"), slots(1), 0, 1);
  EXPECT_EQ(t.tags.at("sync.error_status"), "transport");
  EXPECT_EQ(t.tags.at("sync.error_code"), "none");
  EXPECT_EQ(t.extra.at("sync.sample_slots").size(), 1u);
  EXPECT_EQ(t.fingerprint, (std::vector<std::string>{"sync", "single_entry_409_conflict", "transport"}));

  // Without a client nothing is sent and nothing fails.
  report_sync_failure(nullptr, FailureOccasion::RequestRejected, ApiError::http(403), all, 0, all.size());
}

}  // namespace
}  // namespace tembrel::sync
