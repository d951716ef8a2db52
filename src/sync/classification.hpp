#pragma once
// What to do with the slots of a time-entry upload the service refused: pure classifiers over a
// failed request (ApiError) or a refused entry's code, and the four decision tables.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "api/error.hpp"
#include "api/sync/records.hpp"

namespace tembrel::sync {

// ---- classifiers ----

// The reasons these give are the texts of db::models::SlotReason.

// The closed_reason of a permanent rejection, or none (also for PERIOD_LOCKED and the two
// policy codes, which have decisions of their own).
std::optional<std::string> permanent_rejection_reason(const api::ApiError& error);
// An HTTP answer whose code is exactly "PERIOD_LOCKED".
bool is_period_locked(const api::ApiError& error);
// The reason of a tracking-policy refusal (TRACKING_NOT_ALLOWED or TRACKING_LIMIT_REACHED, exact),
// else none.
std::optional<std::string> policy_refusal_reason(const api::ApiError& error);
// For the four permanent entry codes "NO_ACCESS", "INVALID_DURATION", "PROJECT_NOT_FOUND",
// "INVALID_TIME_RANGE"; none for anything else.
std::optional<std::string> entry_rejection_reason(std::string_view code);

// The code of a refused entry: its error's code, else its reason, else none.
std::optional<std::string> entry_code(const api::sync::SyncEntryResult& result);

// ---- decisions ----

enum class DecisionKind {
  Discarded,       // settle_slot(Discarded, reason)
  Held,            // settle_slot(Held, reason)
  Rejected,        // settle_rejected_slot(reason): Held for access loss, else Discarded
  AttemptCounted,  // sync_attempts + 1
  NoPenalty,       // nothing written
};

struct SlotDecision {
  DecisionKind kind = DecisionKind::NoPenalty;
  std::string reason;  // empty for AttemptCounted and NoPenalty
  bool operator==(const SlotDecision&) const = default;
};

// Table A: whether a failed batch request is retried entry by entry (400, 409, 413 or a
// permanent rejection, with two or more entries), and the word of its warning. A request too
// large for the service is sent again entry by entry: the same batch would be refused forever.
bool retry_entries_individually(const api::ApiError& error, std::size_t batch_size);
// "permanent rejection", "409", "413" or "400".
std::string_view individual_retry_cause(const api::ApiError& error);

// The rows of Tables B and C (a failed request), first applicable row wins; TooLarge comes
// right before Other. A single entry too large for the service (413) counts an attempt, so that
// it cannot block the queue for good.
enum class FailureRow {
  PeriodLocked = 1,
  Conflict = 2,
  PolicyRefused = 3,
  PermanentRejection = 4,
  BadRequest = 5,
  Other = 6,
  TooLarge = 7,
};

struct FailureDecision {
  FailureRow row = FailureRow::Other;
  SlotDecision decision;
  bool operator==(const FailureDecision&) const = default;
};

// Table B (a whole batch) and the failed-request half of Table C (one entry of the individual
// retry): the same rows and decisions, applied to every slot concerned.
FailureDecision classify_failed_request(const api::ApiError& error);

// Table C, an answered entry of the individual retry that was refused (exact code).
// NO_ACCESS and PROJECT_NOT_FOUND hold the slot, as every other path does.
SlotDecision decide_individual_entry(std::optional<std::string_view> code);
// Table D, a refused entry in the answer to a whole batch (exact code).
SlotDecision decide_batch_entry(std::optional<std::string_view> code);

}  // namespace tembrel::sync
