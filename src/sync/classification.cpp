#include "sync/classification.hpp"

#include <array>
#include <utility>

namespace tembrel::sync {
namespace {

const std::string* http_code(const api::ApiError& error) {
  if (const auto* h = std::get_if<api::ApiErrorHttp>(&error.value); h && h->code) return &*h->code;
  return nullptr;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The permanent entry codes and their reasons.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kEntryRejections{{
    {"NO_ACCESS", "SERVER_NO_ACCESS"},
    {"INVALID_DURATION", "SERVER_INVALID_DURATION"},
    {"PROJECT_NOT_FOUND", "SERVER_PROJECT_NOT_FOUND"},
    {"INVALID_TIME_RANGE", "SERVER_INVALID_TIME_RANGE"},
}};

constexpr std::string_view kIdempotencyConflict = "IDEMPOTENCY_CONFLICT";

}  // namespace

std::optional<std::string> permanent_rejection_reason(const api::ApiError& error) {
  if (const std::string* code = http_code(error)) {
    if (*code == "PERIOD_LOCKED" || *code == "TRACKING_NOT_ALLOWED" || *code == "TRACKING_LIMIT_REACHED")
      return std::nullopt;
    if (contains(*code, "NO_ACCESS")) return "SERVER_NO_ACCESS";
    if (contains(*code, "PROJECT_NOT_FOUND")) return "SERVER_PROJECT_NOT_FOUND";
    if (contains(*code, "INVALID_TIME_RANGE")) return "SERVER_INVALID_TIME_RANGE";
    if (contains(*code, "INVALID_DURATION")) return "SERVER_INVALID_DURATION";
  }
  if (error.is_transport()) return std::nullopt;
  if (error.status() != 422) return std::nullopt;
  if (const std::string* code = http_code(error); code && *code == "INTERNAL_ERROR") return std::nullopt;
  return "SERVER_UNPROCESSABLE";
}

bool is_period_locked(const api::ApiError& error) {
  const std::string* code = http_code(error);
  return code && *code == "PERIOD_LOCKED";
}

std::optional<std::string> policy_refusal_reason(const api::ApiError& error) {
  const std::string* code = http_code(error);
  if (!code) return std::nullopt;
  if (*code == "TRACKING_NOT_ALLOWED") return "SERVER_TRACKING_NOT_ALLOWED";
  if (*code == "TRACKING_LIMIT_REACHED") return "SERVER_TRACKING_LIMIT_REACHED";
  return std::nullopt;
}

std::optional<std::string> entry_rejection_reason(std::string_view code) {
  for (const auto& [c, reason] : kEntryRejections)
    if (c == code) return std::string(reason);
  return std::nullopt;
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
  if (error.status() == 409) return {FailureRow::Conflict, {DecisionKind::Discarded, "SERVER_CONFLICT"}};
  if (auto r = policy_refusal_reason(error)) return {FailureRow::PolicyRefused, {DecisionKind::Held, std::move(*r)}};
  if (auto r = permanent_rejection_reason(error))
    return {FailureRow::PermanentRejection, {DecisionKind::Rejected, std::move(*r)}};
  if (error.status() == 400) return {FailureRow::BadRequest, {DecisionKind::AttemptCounted, {}}};
  if (error.status() == 413) return {FailureRow::TooLarge, {DecisionKind::AttemptCounted, {}}};
  return {FailureRow::Other, {DecisionKind::NoPenalty, {}}};
}

SlotDecision decide_individual_entry(std::optional<std::string_view> code) {
  if (code) {
    if (*code == kIdempotencyConflict) return {DecisionKind::Discarded, "SERVER_IDEMPOTENCY_CONFLICT"};
    // Settled like every other permanent rejection: an access loss is held until it may lift.
    if (auto r = entry_rejection_reason(*code)) return {DecisionKind::Rejected, std::move(*r)};
  }
  return {DecisionKind::AttemptCounted, {}};
}

SlotDecision decide_batch_entry(std::optional<std::string_view> code) {
  if (code) {
    if (*code == kIdempotencyConflict) return {DecisionKind::Discarded, "SERVER_IDEMPOTENCY_CONFLICT"};
    if (*code == "TRACKING_NOT_ALLOWED") return {DecisionKind::Held, "SERVER_TRACKING_NOT_ALLOWED"};
    if (*code == "TRACKING_LIMIT_REACHED") return {DecisionKind::Held, "SERVER_TRACKING_LIMIT_REACHED"};
    if (auto r = entry_rejection_reason(*code)) return {DecisionKind::Rejected, std::move(*r)};
  }
  return {DecisionKind::AttemptCounted, {}};
}

}  // namespace tembrel::sync
