#pragma once
// The settling of a finished slot: out of the upload queue for good (Discarded) or for a while
// (Held), with its unsent screenshots removed.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "db/models/sync_state.hpp"
#include "db/models/time_slot.hpp"
#include "db/models/tracking_settings.hpp"
#include "sync/classification.hpp"
#include "db/pool.hpp"
#include "util/runtime/task.hpp"

namespace tembrel::shell {
class AppHandle;
}

namespace tembrel::sync {

using util::runtime::Task;

inline constexpr std::string_view kLogTarget = "tembrel_lib::sync::actor";

using db::models::MAX_SYNC_ATTEMPTS;
using db::models::slot_reason_text;
using db::models::SlotReason;
using db::models::SyncState;

// The event's reason for a slot held as SlotReason::ServerTrackingNotAllowed while the
// organisation allows its mobile apps only. Only the event says it; no slot stores it.
inline constexpr std::string_view kRefusalReasonDesktopNotAllowed = "SERVER_TRACKING_DESKTOP_NOT_ALLOWED";

// What one settle call did (for tests and the caller's own accounting; the Part's callers
// ignore it).
struct SettleOutcome {
  bool slot_changed = false;          // the row was still pending and took the new state
  std::size_t screenshots_found = 0;  // unsent screenshots of the slot
  std::size_t files_removed = 0;
};

// The blocking body of settle_slot.
SettleOutcome settle_slot_now(db::Pool& pool, std::string_view reason, std::int64_t slot_id, SyncState state);

// Marks a pending slot Discarded or Held with the reason (a stored CarriedOver is kept), then
// marks its unsent screenshots skipped and deletes their files. A slot that is no longer pending
// (synced, settled, or deleted meanwhile) is left alone, screenshots included. Every failure is
// logged and swallowed.
Task<SettleOutcome> settle_slot(std::shared_ptr<db::Pool> pool, std::string reason, std::int64_t slot_id,
                                SyncState state);

// Held for an access loss (is_access_loss_reason), Discarded otherwise.
SyncState rejected_slot_state(std::string_view reason);
Task<SettleOutcome> settle_rejected_slot(std::shared_ptr<db::Pool> pool, std::string reason, std::int64_t slot_id);

// Carries out one decision of the refusal tables for a slot: a settle, one more failed attempt
// (db::models::count_slot_attempt), or nothing.
// Failures are logged; the caller goes on with its next slot either way.
void apply_slot_decision_now(db::Pool& pool, std::int64_t slot_id, const SlotDecision& decision);
Task<void> apply_slot_decision(std::shared_ptr<db::Pool> pool, std::int64_t slot_id, SlotDecision decision);

// True exactly for the texts of the reasons of kind AccessHold (ServerNoAccess,
// ServerProjectNotFound), byte for byte.
bool is_access_loss_reason(std::string_view reason);

// kRefusalReasonDesktopNotAllowed for ServerTrackingNotAllowed under MOBILE_ONLY, otherwise the
// reason unchanged.
std::string refusal_event_reason(std::string_view reason, db::models::AllowedApps allowed_apps);

// {"reason":"..."}
std::string tracking_policy_refused_payload(std::string_view reason);
// Emits "tracking-policy-refused" to every window; false when the emit failed.
bool emit_tracking_policy_refused(const shell::AppHandle& app, std::string_view reason);

}  // namespace tembrel::sync
