#include "sync/settlement.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "db/models/screenshot.hpp"
#include "db/models/time_slot_sync.hpp"
#include "shell/app_handle.hpp"
#include "shell/events.hpp"
#include "util/json.hpp"
#include "util/log.hpp"
#include "util/runtime/runtime.hpp"

namespace tembrel::sync {

SettleOutcome settle_slot_now(db::Pool& pool, std::string_view reason, std::int64_t slot_id, SyncState state) {
  SettleOutcome out;
  const auto state_number = static_cast<std::int64_t>(state);
  auto changed = db::models::settle_pending_slot(pool, slot_id, state, reason);
  if (!changed) {
    log::error(kLogTarget, "[sync] could not settle slot {} as synced={} ({}): {} — it stays pending", slot_id,
               state_number, reason, changed.error().text());
    return out;
  }
  if (*changed == 0) {
    log::info(kLogTarget, "[sync] slot {} is no longer pending — not settled as synced={} ({})", slot_id, state_number,
              reason);
    return out;
  }
  out.slot_changed = true;

  auto rows = db::models::unsent_screenshots_of_slot(pool, slot_id);
  if (!rows) {
    log::error(kLogTarget, "[sync] failed to fetch screenshots for discarded slot {}: {} — files may linger on disk",
               slot_id, rows.error().text());
  } else {
    out.screenshots_found = rows->size();
    for (const auto& shot : *rows) {
      auto marked = db::models::mark_screenshot_discarded(pool, shot.id);
      if (!marked) {
        log::warn(kLogTarget,
                  "[sync] could not mark screenshot {} of discarded slot {} as skipped ({}) — keeping the file for "
                  "the next cycle",
                  shot.id, slot_id, marked.error().text());
        continue;
      }
      if (!shot.file_path) continue;
      const std::string& path = *shot.file_path;
      std::error_code ec;
      if (std::filesystem::remove(path, ec)) {
        ++out.files_removed;
        log::info(kLogTarget, "[sync] deleted screenshot file for discarded slot {}: {}", slot_id, path);
      } else if (ec && ec != std::errc::no_such_file_or_directory) {
        log::warn(kLogTarget, "[sync] could not delete screenshot file {}: {}", path,
                  ec.message() + " (os error " + std::to_string(ec.value()) + ")");
      }
    }
  }
  log::warn(kLogTarget, "[sync] slot {} settled as synced={}: reason={}, {} screenshot(s) cleaned", slot_id,
            state_number, reason, out.screenshots_found);
  return out;
}

Task<SettleOutcome> settle_slot(std::shared_ptr<db::Pool> pool, std::string reason, std::int64_t slot_id,
                                SyncState state) {
  co_return co_await util::runtime::run_blocking(
      [&] { return settle_slot_now(*pool, reason, slot_id, state); });
}

SyncState rejected_slot_state(std::string_view reason) {
  return is_access_loss_reason(reason) ? SyncState::Held : SyncState::Discarded;
}

Task<SettleOutcome> settle_rejected_slot(std::shared_ptr<db::Pool> pool, std::string reason, std::int64_t slot_id) {
  const SyncState state = rejected_slot_state(reason);
  co_return co_await settle_slot(std::move(pool), std::move(reason), slot_id, state);
}

void apply_slot_decision_now(db::Pool& pool, std::int64_t slot_id, const SlotDecision& decision) {
  switch (decision.kind) {
    case DecisionKind::Discarded: settle_slot_now(pool, decision.reason, slot_id, SyncState::Discarded); return;
    case DecisionKind::Held: settle_slot_now(pool, decision.reason, slot_id, SyncState::Held); return;
    case DecisionKind::Rejected: settle_slot_now(pool, decision.reason, slot_id, rejected_slot_state(decision.reason)); return;
    case DecisionKind::AttemptCounted:
      if (auto r = db::models::count_slot_attempt(pool, slot_id); !r)
        log::warn(kLogTarget, "[sync] could not count a failed attempt for slot {}: {}", slot_id, r.error().text());
      return;
    case DecisionKind::NoPenalty: return;
  }
}

Task<void> apply_slot_decision(std::shared_ptr<db::Pool> pool, std::int64_t slot_id, SlotDecision decision) {
  co_await util::runtime::run_blocking([&] { apply_slot_decision_now(*pool, slot_id, decision); });
}

bool is_access_loss_reason(std::string_view reason) {
  const auto known = db::models::slot_reason_of(reason);
  return known && db::models::slot_reason_kind(*known) == db::models::SlotReasonKind::AccessHold;
}

std::string refusal_event_reason(std::string_view reason, db::models::AllowedApps allowed_apps) {
  if (reason == slot_reason_text(SlotReason::ServerTrackingNotAllowed) &&
      allowed_apps == db::models::AllowedApps::MOBILE_ONLY)
    return std::string(kRefusalReasonDesktopNotAllowed);
  return std::string(reason);
}

std::string tracking_policy_refused_payload(std::string_view reason) {
  return "{" + util::json::quote("reason") + ":" + util::json::quote(reason) + "}";
}

bool emit_tracking_policy_refused(const shell::AppHandle& app, std::string_view reason) {
  util::json::Json payload = util::json::Json::object();
  payload["reason"] = std::string(reason);
  return app.emit(shell::events::kTrackingPolicyRefused, payload).has_value();
}

}  // namespace tembrel::sync
