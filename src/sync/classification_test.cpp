// The decision tables of refused time-entry uploads, row by row.
#include "sync/classification.hpp"

#include <gtest/gtest.h>

namespace tembrel::sync {
namespace {

using api::ApiError;
using K = DecisionKind;

ApiError http(std::uint16_t status, std::optional<std::string> code = std::nullopt) { return ApiError::http(status, code); }
const ApiError kTransport = ApiError::transport("error sending request for url (https://h/api/v1/x)");

TEST(Classifiers, PermanentRejectionReason) {
  struct Case {
    ApiError error;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {http(403, "PERIOD_LOCKED"), std::nullopt},
      {http(422, "TRACKING_NOT_ALLOWED"), std::nullopt},
      {http(422, "TRACKING_LIMIT_REACHED"), std::nullopt},
      {http(403, "NO_ACCESS"), "SERVER_NO_ACCESS"},
      {http(403, "ORG_NO_ACCESS_X"), "SERVER_NO_ACCESS"},                   // substring
      {http(404, "PROJECT_NOT_FOUND"), "SERVER_PROJECT_NOT_FOUND"},
      {http(400, "E_PROJECT_NOT_FOUND_IN_ORG"), "SERVER_PROJECT_NOT_FOUND"},
      {http(400, "INVALID_TIME_RANGE"), "SERVER_INVALID_TIME_RANGE"},
      {http(400, "INVALID_DURATION"), "SERVER_INVALID_DURATION"},
      {http(400, "NO_ACCESS_PROJECT_NOT_FOUND"), "SERVER_NO_ACCESS"},      // rule order
      {http(403, "no_access"), std::nullopt},                              // case-sensitive
      {kTransport, std::nullopt},
      {http(500), std::nullopt},
      {http(400, "OTHER"), std::nullopt},
      {http(422, "INTERNAL_ERROR"), std::nullopt},
      {http(422, "VALIDATION"), "SERVER_UNPROCESSABLE"},
      {http(422), "SERVER_UNPROCESSABLE"},
  };
  for (const auto& c : cases) EXPECT_EQ(permanent_rejection_reason(c.error), c.reason) << fmt_api_error(c.error);

  EXPECT_TRUE(is_period_locked(http(409, "PERIOD_LOCKED")));
  EXPECT_FALSE(is_period_locked(http(409, "PERIOD_LOCKED_X")));
  EXPECT_FALSE(is_period_locked(kTransport));
  EXPECT_EQ(policy_refusal_reason(http(403, "TRACKING_NOT_ALLOWED")), "SERVER_TRACKING_NOT_ALLOWED");
  EXPECT_EQ(policy_refusal_reason(http(403, "TRACKING_LIMIT_REACHED")), "SERVER_TRACKING_LIMIT_REACHED");
  EXPECT_EQ(policy_refusal_reason(http(403, "X_TRACKING_NOT_ALLOWED")), std::nullopt);
  EXPECT_EQ(policy_refusal_reason(http(403)), std::nullopt);
  EXPECT_EQ(policy_refusal_reason(kTransport), std::nullopt);
  EXPECT_EQ(entry_rejection_reason("NO_ACCESS"), "SERVER_NO_ACCESS");
  EXPECT_EQ(entry_rejection_reason("INVALID_DURATION"), "SERVER_INVALID_DURATION");
  EXPECT_EQ(entry_rejection_reason("PROJECT_NOT_FOUND"), "SERVER_PROJECT_NOT_FOUND");
  EXPECT_EQ(entry_rejection_reason("INVALID_TIME_RANGE"), "SERVER_INVALID_TIME_RANGE");
  EXPECT_EQ(entry_rejection_reason("X_NO_ACCESS"), std::nullopt);

  api::sync::SyncEntryResult r;
  EXPECT_EQ(entry_code(r), std::nullopt);
  r.reason = "R";
  EXPECT_EQ(entry_code(r), "R");
  r.error = api::sync::SyncErrorResponse{"E", "", false};
  EXPECT_EQ(entry_code(r), "E");
}

TEST(Classifiers, TableAIndividualRetry) {
  struct Case {
    ApiError error;
    std::size_t size;
    bool retry;
    std::string_view cause;
  };
  const Case cases[] = {
      {http(400), 3, true, "400"},
      {http(400), 1, false, "400"},
      {http(409), 2, true, "409"},
      {http(413), 2, true, "413"},
      {http(413, "PAYLOAD_TOO_LARGE"), 50, true, "413"},
      {http(413), 1, false, "400"},
      {http(409, "NO_ACCESS"), 2, true, "permanent rejection"},
      {http(403, "PROJECT_NOT_FOUND"), 5, true, "permanent rejection"},
      {http(422), 5, true, "permanent rejection"},
      {http(422, "INTERNAL_ERROR"), 5, false, "400"},
      {http(403, "TRACKING_LIMIT_REACHED"), 5, false, "400"},
      {http(500), 5, false, "400"},
      {kTransport, 5, false, "400"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(retry_entries_individually(c.error, c.size), c.retry) << fmt_api_error(c.error) << " x" << c.size;
    if (c.retry) {
      EXPECT_EQ(individual_retry_cause(c.error), c.cause) << fmt_api_error(c.error);
    }
  }
}

TEST(Classifiers, TablesBAndCForAFailedRequest) {
  struct Case {
    ApiError error;
    FailureRow row;
    SlotDecision decision;
  };
  const Case cases[] = {
      {http(409, "PERIOD_LOCKED"), FailureRow::PeriodLocked, {K::NoPenalty, ""}},
      {http(403, "PERIOD_LOCKED"), FailureRow::PeriodLocked, {K::NoPenalty, ""}},
      {http(409), FailureRow::Conflict, {K::Discarded, "SERVER_CONFLICT"}},
      {http(409, "NO_ACCESS"), FailureRow::Conflict, {K::Discarded, "SERVER_CONFLICT"}},
      {http(403, "TRACKING_NOT_ALLOWED"), FailureRow::PolicyRefused, {K::Held, "SERVER_TRACKING_NOT_ALLOWED"}},
      {http(403, "TRACKING_LIMIT_REACHED"), FailureRow::PolicyRefused, {K::Held, "SERVER_TRACKING_LIMIT_REACHED"}},
      {http(403, "PROJECT_NOT_FOUND"), FailureRow::PermanentRejection, {K::Rejected, "SERVER_PROJECT_NOT_FOUND"}},
      {http(403, "NO_ACCESS"), FailureRow::PermanentRejection, {K::Rejected, "SERVER_NO_ACCESS"}},
      {http(400, "INVALID_DURATION"), FailureRow::PermanentRejection, {K::Rejected, "SERVER_INVALID_DURATION"}},
      {http(422), FailureRow::PermanentRejection, {K::Rejected, "SERVER_UNPROCESSABLE"}},
      {http(400), FailureRow::BadRequest, {K::AttemptCounted, ""}},
      {http(400, "SOMETHING"), FailureRow::BadRequest, {K::AttemptCounted, ""}},
      {http(413), FailureRow::TooLarge, {K::AttemptCounted, ""}},
      {http(413, "PAYLOAD_TOO_LARGE"), FailureRow::TooLarge, {K::AttemptCounted, ""}},
      {http(413, "PERIOD_LOCKED"), FailureRow::PeriodLocked, {K::NoPenalty, ""}},
      {kTransport, FailureRow::Other, {K::NoPenalty, ""}},
      {http(401), FailureRow::Other, {K::NoPenalty, ""}},
      {http(404), FailureRow::Other, {K::NoPenalty, ""}},
      {http(503), FailureRow::Other, {K::NoPenalty, ""}},
      {http(429), FailureRow::Other, {K::NoPenalty, ""}},
      {http(422, "INTERNAL_ERROR"), FailureRow::Other, {K::NoPenalty, ""}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(classify_failed_request(c.error), (FailureDecision{c.row, c.decision})) << fmt_api_error(c.error);
}

TEST(Classifiers, TablesCAndDForRefusedEntries) {
  struct Case {
    std::optional<std::string_view> code;
    SlotDecision individual;  // Table C, answered entry
    SlotDecision batch;       // Table D
  };
  const Case cases[] = {
      {"IDEMPOTENCY_CONFLICT", {K::Discarded, "SERVER_IDEMPOTENCY_CONFLICT"}, {K::Discarded, "SERVER_IDEMPOTENCY_CONFLICT"}},
      {"TRACKING_NOT_ALLOWED", {K::AttemptCounted, ""}, {K::Held, "SERVER_TRACKING_NOT_ALLOWED"}},
      {"TRACKING_LIMIT_REACHED", {K::AttemptCounted, ""}, {K::Held, "SERVER_TRACKING_LIMIT_REACHED"}},
      // Access loss is held (through the rejected-slot settle) on both paths.
      {"NO_ACCESS", {K::Rejected, "SERVER_NO_ACCESS"}, {K::Rejected, "SERVER_NO_ACCESS"}},
      {"PROJECT_NOT_FOUND", {K::Rejected, "SERVER_PROJECT_NOT_FOUND"}, {K::Rejected, "SERVER_PROJECT_NOT_FOUND"}},
      {"INVALID_DURATION", {K::Rejected, "SERVER_INVALID_DURATION"}, {K::Rejected, "SERVER_INVALID_DURATION"}},
      {"INVALID_TIME_RANGE", {K::Rejected, "SERVER_INVALID_TIME_RANGE"}, {K::Rejected, "SERVER_INVALID_TIME_RANGE"}},
      {"PERIOD_LOCKED", {K::AttemptCounted, ""}, {K::AttemptCounted, ""}},
      {"X_NO_ACCESS", {K::AttemptCounted, ""}, {K::AttemptCounted, ""}},  // whole codes only
      {"", {K::AttemptCounted, ""}, {K::AttemptCounted, ""}},
      {std::nullopt, {K::AttemptCounted, ""}, {K::AttemptCounted, ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide_individual_entry(c.code), c.individual) << c.code.value_or("(none)");
    EXPECT_EQ(decide_batch_entry(c.code), c.batch) << c.code.value_or("(none)");
  }
}

}  // namespace
}  // namespace tembrel::sync
