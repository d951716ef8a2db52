#pragma once
// The upload state of local rows (their `synced` column), the attempt limit of uploads, and the
// reasons a time slot's closed_reason says why it was closed or settled.
// Time slots use every state; screenshots Pending, Synced and Discarded; the other tables
// Pending and Synced.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace tembrel::db::models {

enum class SyncState : std::int64_t { Pending = 0, Synced = 1, Stub = 2, Discarded = 3, Held = 4 };

// The same values as they are bound to statements.
inline constexpr std::int64_t SYNC_STATE_PENDING = std::to_underlying(SyncState::Pending);
inline constexpr std::int64_t SYNC_STATE_SYNCED = std::to_underlying(SyncState::Synced);
inline constexpr std::int64_t SYNC_STATE_STUB = std::to_underlying(SyncState::Stub);
inline constexpr std::int64_t SYNC_STATE_DISCARDED = std::to_underlying(SyncState::Discarded);
inline constexpr std::int64_t SYNC_STATE_HELD = std::to_underlying(SyncState::Held);

// Rows with this many failed uploads or more are left out of uploads.
inline constexpr std::int64_t MAX_SYNC_ATTEMPTS = 20;

// ---- slot reasons ----

// Every text the store writes into a slot's closed_reason.
enum class SlotReason : std::size_t {
  CarriedOver,
  ZeroActivityOverTimeout,
  ZeroDurationAfterAdjustment,
  OverlappingWorkDuplicate,
  ServerTrackingLimitReached,
  ServerTrackingNotAllowed,
  ServerNoAccess,
  ServerProjectNotFound,
  ServerInvalidTimeRange,
  ServerInvalidDuration,
  ServerUnprocessable,
  ServerConflict,
  ServerIdempotencyConflict,
};

// What a reason means for the slot that carries it.
enum class SlotReasonKind {
  Continuation,  // the slot continues the one before it (the timer); a settle keeps this text
  Discard,       // given up for good
  PolicyHold,    // held: a tracking policy of the organisation refused it
  AccessHold,    // held: the member lost access to its project
};

struct SlotReasonEntry {
  SlotReason reason;
  std::string_view text;
  SlotReasonKind kind;
};

// In the order of SlotReason. The held reasons come in the order the release binds them.
inline constexpr std::array<SlotReasonEntry, 13> SLOT_REASONS{{
    {SlotReason::CarriedOver, "CARRIED_OVER", SlotReasonKind::Continuation},
    {SlotReason::ZeroActivityOverTimeout, "ZERO_ACTIVITY_OVER_TIMEOUT", SlotReasonKind::Discard},
    {SlotReason::ZeroDurationAfterAdjustment, "ZERO_DURATION_AFTER_ADJUSTMENT", SlotReasonKind::Discard},
    {SlotReason::OverlappingWorkDuplicate, "OVERLAPPING_WORK_DUPLICATE", SlotReasonKind::Discard},
    {SlotReason::ServerTrackingLimitReached, "SERVER_TRACKING_LIMIT_REACHED", SlotReasonKind::PolicyHold},
    {SlotReason::ServerTrackingNotAllowed, "SERVER_TRACKING_NOT_ALLOWED", SlotReasonKind::PolicyHold},
    {SlotReason::ServerNoAccess, "SERVER_NO_ACCESS", SlotReasonKind::AccessHold},
    {SlotReason::ServerProjectNotFound, "SERVER_PROJECT_NOT_FOUND", SlotReasonKind::AccessHold},
    {SlotReason::ServerInvalidTimeRange, "SERVER_INVALID_TIME_RANGE", SlotReasonKind::Discard},
    {SlotReason::ServerInvalidDuration, "SERVER_INVALID_DURATION", SlotReasonKind::Discard},
    {SlotReason::ServerUnprocessable, "SERVER_UNPROCESSABLE", SlotReasonKind::Discard},
    {SlotReason::ServerConflict, "SERVER_CONFLICT", SlotReasonKind::Discard},
    {SlotReason::ServerIdempotencyConflict, "SERVER_IDEMPOTENCY_CONFLICT", SlotReasonKind::Discard},
}};

constexpr const SlotReasonEntry& slot_reason_entry(SlotReason r) { return SLOT_REASONS[std::to_underlying(r)]; }
constexpr std::string_view slot_reason_text(SlotReason r) { return slot_reason_entry(r).text; }
constexpr SlotReasonKind slot_reason_kind(SlotReason r) { return slot_reason_entry(r).kind; }

// The reason whose text is exactly `text` (bytes, letter case included); none for any other.
constexpr std::optional<SlotReason> slot_reason_of(std::string_view text) {
  for (const auto& e : SLOT_REASONS)
    if (e.text == text) return e.reason;
  return std::nullopt;
}

// A Held slot carries one of these; its release back to Pending clears them.
constexpr bool is_held_slot_reason(SlotReason r) {
  const auto kind = slot_reason_kind(r);
  return kind == SlotReasonKind::PolicyHold || kind == SlotReasonKind::AccessHold;
}

// The texts of the held reasons, in table order.
inline constexpr auto HELD_SLOT_REASONS = [] {
  constexpr std::size_t count = [] {
    std::size_t n = 0;
    for (const auto& e : SLOT_REASONS) n += is_held_slot_reason(e.reason) ? 1 : 0;
    return n;
  }();
  std::array<std::string_view, count> out{};
  std::size_t i = 0;
  for (const auto& e : SLOT_REASONS)
    if (is_held_slot_reason(e.reason)) out[i++] = e.text;
  return out;
}();

static_assert([] {
  for (std::size_t i = 0; i < SLOT_REASONS.size(); ++i) {
    if (std::to_underlying(SLOT_REASONS[i].reason) != i) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (SLOT_REASONS[j].text == SLOT_REASONS[i].text) return false;
  }
  return true;
}(), "SLOT_REASONS lists each reason once, in the order of SlotReason, each with a text of its own");

}  // namespace tembrel::db::models
