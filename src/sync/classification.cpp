#include "sync/classification.hpp"

#include <array>
#include <utility>

#include "db/models/sync_state.hpp"

namespace tembrel::sync {
namespace {

using db::models::SlotReason;

using CodeReason = std::pair<std::string_view, SlotReason>;

// The permanent entry codes and their reasons, in the order a request's code is searched for them.
constexpr std::array<CodeReason, 4> kEntryRejections{{
    {"NO_ACCESS", SlotReason::ServerNoAccess},
    {"PROJECT_NOT_FOUND", SlotReason::ServerProjectNotFound},
    {"INVALID_TIME_RANGE", SlotReason::ServerInvalidTimeRange},
    {"INVALID_DURATION", SlotReason::ServerInvalidDuration},
}};

// The codes of the organisation's tracking policies and the reasons of the slots they hold.
constexpr std::array<CodeReason, 2> kPolicyRefusals{{
    {"TRACKING_NOT_ALLOWED", SlotReason::ServerTrackingNotAllowed},
    {"TRACKING_LIMIT_REACHED", SlotReason::ServerTrackingLimitReached},
}};

constexpr std::string_view kPeriodLocked = "PERIOD_LOCKED";
constexpr std::string_view kIdempotencyConflict = "IDEMPOTENCY_CONFLICT";

std::string reason_string(SlotReason r) { return std::string(db::models::slot_reason_text(r)); }

template <std::size_t N>
std::optional<std::string> reason_of_code(const std::array<CodeReason, N>& table, std::string_view code) {
  for (const auto& [c, reason] : table)
    if (c == code) return reason_string(reason);
  return std::nullopt;
}

const std::string* http_code(const api::ApiError& error) {
  if (const auto* h = std::get_if<api::ApiErrorHttp>(&error.value); h && h->code) return &*h->code;
  return nullptr;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

std::optional<std::string> permanent_rejection_reason(const api::ApiError& error) {
  if (const std::string* code = http_code(error)) {
    if (*code == kPeriodLocked || reason_of_code(kPolicyRefusals, *code)) return std::nullopt;
    for (const auto& [part, reason] : kEntryRejections)
      if (contains(*code, part)) return reason_string(reason);
  }
  if (error.is_transport()) return std::nullopt;
  if (error.status() != 422) return std::nullopt;
  if (const std::string* code = http_code(error); code && *code == "INTERNAL_ERROR") return std::nullopt;
  return reason_string(SlotReason::ServerUnprocessable);
}

bool is_period_locked(const api::ApiError& error) {
  const std::string* code = http_code(error);
  return code && *code == kPeriodLocked;
}

std::optional<std::string> policy_refusal_reason(const api::ApiError& error) {
  const std::string* code = http_code(error);
  if (!code) return std::nullopt;
  return reason_of_code(kPolicyRefusals, *code);
}

std::optional<std::string> entry_rejection_reason(std::string_view code) {
  return reason_of_code(kEntryRejections, code);
}

std::optional<std::string> entry_code(const api::sync::SyncEntryResult& result) {
  if (result.error) return result.error->code;
  return result.reason;
}

bool retry_entries_individually(const api::ApiError& error, std::size_t batch_size) {
  if (batch_size < 2) return false;
  const auto status = error.status();
  return status == 400 || status == 409 || status == 413 || permanent_rejection_reason(error).has_value();
}

std::string_view individual_retry_cause(const api::ApiError& error) {
  if (permanent_rejection_reason(error)) return "permanent rejection";
  if (error.status() == 409) return "409";
  if (error.status() == 413) return "413";
  return "400";
}

FailureDecision classify_failed_request(const api::ApiError& error) {
  if (is_period_locked(error)) return {FailureRow::PeriodLocked, {DecisionKind::NoPenalty, {}}};
  if (error.status() == 409)
    return {FailureRow::Conflict, {DecisionKind::Discarded, reason_string(SlotReason::ServerConflict)}};
  if (auto r = policy_refusal_reason(error)) return {FailureRow::PolicyRefused, {DecisionKind::Held, std::move(*r)}};
  if (auto r = permanent_rejection_reason(error))
    return {FailureRow::PermanentRejection, {DecisionKind::Rejected, std::move(*r)}};
  if (error.status() == 400) return {FailureRow::BadRequest, {DecisionKind::AttemptCounted, {}}};
  if (error.status() == 413) return {FailureRow::TooLarge, {DecisionKind::AttemptCounted, {}}};
  return {FailureRow::Other, {DecisionKind::NoPenalty, {}}};
}

SlotDecision decide_individual_entry(std::optional<std::string_view> code) {
  if (code) {
    if (*code == kIdempotencyConflict) return {DecisionKind::Discarded, reason_string(SlotReason::ServerIdempotencyConflict)};
    // Settled like every other permanent rejection: an access loss is held until it may lift.
    if (auto r = entry_rejection_reason(*code)) return {DecisionKind::Rejected, std::move(*r)};
  }
  return {DecisionKind::AttemptCounted, {}};
}

SlotDecision decide_batch_entry(std::optional<std::string_view> code) {
  if (code) {
    if (*code == kIdempotencyConflict) return {DecisionKind::Discarded, reason_string(SlotReason::ServerIdempotencyConflict)};
    if (auto r = reason_of_code(kPolicyRefusals, *code)) return {DecisionKind::Held, std::move(*r)};
    if (auto r = entry_rejection_reason(*code)) return {DecisionKind::Rejected, std::move(*r)};
  }
  return {DecisionKind::AttemptCounted, {}};
}

}  // namespace tembrel::sync
