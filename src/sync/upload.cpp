#include "sync/upload.hpp"

#include <algorithm>
#include <map>

#include "db/models/app_usage.hpp"
#include "db/models/time_slot_sync.hpp"
#include "db/models/user.hpp"
#include "shell/events.hpp"
#include "sync/classification.hpp"
#include "sync/failure_report.hpp"
#include "sync/idle_periods.hpp"
#include "sync/settlement.hpp"
#include "sync/screenshots.hpp"
#include "sync/completion.hpp"
#include "util/log.hpp"
#include "util/runtime/runtime.hpp"
#include "util/time_text.hpp"

namespace tembrel::sync {

using util::runtime::run_blocking;
using util::runtime::Task;
using api::sync::SyncEntryResult;

namespace {

enum class Marked { Changed, Unchanged, Failed };

struct MarkOutcome {
  Marked marked = Marked::Failed;
  std::string error;
};

// The success marking, and the slot's usage rows once it took.
MarkOutcome mark_synced(db::Pool& pool, const BatchedSlot& slot, const std::string& time_entry_id) {
  auto n = db::models::mark_slot_synced(pool, slot.slot_id, time_entry_id);
  if (!n) return {Marked::Failed, n.error().text()};
  if (*n == 0) return {Marked::Unchanged, {}};
  for (auto id : slot.app_usage_ids) (void)db::models::mark_app_usage_synced(pool, id);
  return {Marked::Changed, {}};
}

Task<void> count_attempt(CycleContext& ctx, std::int64_t slot_id) {
  co_await run_blocking([&] { (void)db::models::count_slot_attempt(*ctx.pool, slot_id); });
}

void emit_policy_refused(const CycleContext& ctx, std::string_view reason, db::models::AllowedApps allowed) {
  ctx.emit(shell::events::kTrackingPolicyRefused,
           nlohmann::ordered_json::parse(tracking_policy_refused_payload(refusal_event_reason(reason, allowed))));
}

// The slot's key as the answer writes it in start-time mode: UTC, whole seconds, +00:00.
std::string normalised_start(const std::string& text) {
  auto t = util::parse_rfc3339(text);
  if (!t) return text;
  auto s = util::format_rfc3339_secs(*t);
  if (!s.empty() && s.back() == 'Z') s.replace(s.size() - 1, 1, "+00:00");
  return s;
}

std::string entry_code_text(const SyncEntryResult& r) { return entry_code(r).value_or(std::string()); }

// Table D: a refused entry inside an answered batch.
Task<void> decide_refused_entry(CycleContext& ctx, const BatchedSlot& slot, const SyncEntryResult& r) {
  const auto code = entry_code(r);
  const auto d = decide_batch_entry(code ? std::optional<std::string_view>(*code) : std::nullopt);
  const auto id = slot.slot_id;
  const auto text = entry_code_text(r);
  if (d.reason == slot_reason_text(SlotReason::ServerIdempotencyConflict)) {
    log::warn(kLogTarget, "[sync] slot {} hit idempotency conflict \u2014 permanently discarding", id);
  } else if (d.kind == DecisionKind::Held) {
    log::warn(kLogTarget, "[sync] a tracking policy refused slot {} (reason: {}) \u2014 holding", id, text);
  } else if (d.kind == DecisionKind::Rejected) {
    log::warn(kLogTarget, "[sync] server permanently rejected slot {} (reason: {}) \u2014 skipping", id, text);
  } else {
    log::warn(kLogTarget, "[sync] server rejected slot {} (reason: {}) \u2014 incrementing attempts", id, text);
  }
  co_await apply_slot_decision(ctx.pool, id, d);
}

// Table B: one decision for every slot of a failed batch; ends the cycle as failed.
Task<void> decide_whole_batch(CycleContext& ctx, const SyncBatch& batch, const api::ApiError& err,
                              const TimeEntryStage& stage) {
  const auto f = classify_failed_request(err);
  const auto text = api::fmt_api_error(err);
  switch (f.row) {
    case FailureRow::PeriodLocked:
      log::warn(kLogTarget, "[sync] single entry fell in a locked period \u2014 keeping, no penalty: {}", text);
      break;
    case FailureRow::Conflict:
      log::warn(kLogTarget, "[sync] single-entry 409 conflict \u2014 permanently discarding slot: {}", text);
      break;
    case FailureRow::PolicyRefused:
      log::warn(kLogTarget, "[sync] single entry refused by a tracking policy: {}", text);
      break;
    case FailureRow::PermanentRejection:
      log::warn(kLogTarget, "[sync] single-entry permanent rejection \u2014 skipping slot");
      break;
    case FailureRow::BadRequest:
      log::warn(kLogTarget, "[sync] single-entry 400 \u2014 bad data, incrementing attempts");
      break;
    case FailureRow::TooLarge:
      log::warn(kLogTarget, "[sync] single entry too large for the service (413) \u2014 incrementing attempts: {}", text);
      break;
    case FailureRow::Other:
      log::warn(kLogTarget, "[sync] transient error \u2014 slots will be retried without penalty");
      break;
  }
  for (const auto& s : batch.slots) co_await apply_slot_decision(ctx.pool, s.slot_id, f.decision);
  if (auto occasion = batch_failure_occasion(err, stage.consecutive_failures))
    report_sync_failure(ctx.crash_reports.get(), *occasion, err, batch.slots, 0, batch.slots.size());
  if (f.row == FailureRow::PeriodLocked) ctx.emit(shell::events::kPeriodLocked, nullptr);
  if (f.row == FailureRow::PolicyRefused) emit_policy_refused(ctx, f.decision.reason, stage.allowed_apps);
  if (f.row == FailureRow::PermanentRejection && is_access_loss_reason(f.decision.reason)) {
    log::warn(kLogTarget,
              "[sync] access revoked ({}) \u2014 signalling frontend to refresh projects and stop a session on a "
              "now-inaccessible project",
              f.decision.reason);
    ctx.emit(shell::events::kProjectAccessRevoked, nullptr);
  }
}

// Table C, a failed request of one entry.
Task<void> decide_failed_individual(CycleContext& ctx, const BatchedSlot& slot, const api::ApiError& err,
                                    const TimeEntryStage& stage) {
  const auto f = classify_failed_request(err);
  const auto text = api::fmt_api_error(err);
  switch (f.row) {
    case FailureRow::PeriodLocked:
      log::warn(kLogTarget, "[sync] individual entry fell in a locked period \u2014 keeping, no penalty: {}", text);
      break;
    case FailureRow::Conflict:
      log::warn(kLogTarget, "[sync] individual entry 409 conflict \u2014 permanently discarding: {}", text);
      break;
    case FailureRow::PolicyRefused:
      log::warn(kLogTarget, "[sync] individual entry refused by a tracking policy: {}", text);
      break;
    case FailureRow::PermanentRejection:
      log::warn(kLogTarget, "[sync] individual entry permanent rejection: {}", text);
      break;
    case FailureRow::BadRequest: log::warn(kLogTarget, "[sync] individual entry 400 (bad data): {}", text); break;
    case FailureRow::TooLarge:
      log::warn(kLogTarget, "[sync] individual entry too large for the service (413), incrementing attempts: {}", text);
      break;
    case FailureRow::Other: log::warn(kLogTarget, "[sync] individual entry transient error (no penalty): {}", text); break;
  }
  co_await apply_slot_decision(ctx.pool, slot.slot_id, f.decision);
  if (f.row == FailureRow::PeriodLocked) ctx.emit(shell::events::kPeriodLocked, nullptr);
  if (f.row == FailureRow::PolicyRefused) emit_policy_refused(ctx, f.decision.reason, stage.allowed_apps);
  if (f.row == FailureRow::PermanentRejection && is_access_loss_reason(f.decision.reason))
    ctx.emit(shell::events::kProjectAccessRevoked, nullptr);
}

Task<void> upload_children(CycleContext& ctx, std::int64_t slot_id, const std::string& time_entry_id) {
  co_await sync_slot_screenshots(time_entry_id, slot_id, ctx);
  co_await sync_slot_idle_periods(time_entry_id, slot_id, ctx);
}

}  // namespace

Task<std::vector<std::pair<std::int64_t, std::string>>> apply_entry_results(
    const api::sync::SyncTimeEntriesResponse& answer, const std::vector<BatchedSlot>& slots, CycleContext& ctx) {
  enum class Mode { ClientId, StartedAt, Position };
  const auto& results = answer.entries;
  const bool all_ids = std::all_of(results.begin(), results.end(), [](const auto& r) { return !r.clientId.empty(); });
  const bool all_starts = std::all_of(results.begin(), results.end(), [](const auto& r) { return !r.startedAt.empty(); });
  Mode mode = Mode::ClientId;
  if (!all_ids) {
    if (all_starts) {
      mode = Mode::StartedAt;
      log::warn(kLogTarget, "[sync] server did not return clientId \u2014 matching by startedAt");
    } else {
      mode = Mode::Position;
      log::warn(kLogTarget, "[sync] server returned neither clientId nor startedAt \u2014 index-based matching");
    }
  }
  std::map<std::string, const SyncEntryResult*> by_key;
  if (mode != Mode::Position)
    for (const auto& r : results) by_key[mode == Mode::ClientId ? r.clientId : normalised_start(r.startedAt)] = &r;

  std::vector<std::pair<std::int64_t, std::string>> synced;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const auto& slot = slots[i];
    const SyncEntryResult* result = nullptr;
    if (mode == Mode::Position) {
      if (results.size() != slots.size()) {
        log::error(kLogTarget,
                   "[sync] index-based fallback unsafe: server returned {} entries for {} slots (slot {}) \u2014 "
                   "incrementing attempts, skipping",
                   results.size(), slots.size(), slot.slot_id);
        co_await count_attempt(ctx, slot.slot_id);
        continue;
      }
      result = &results[i];
    } else {
      auto it = by_key.find(mode == Mode::ClientId ? slot.client_id : slot.started_at);
      if (it != by_key.end()) {
        result = it->second;
      } else {
        for (const auto& r : results)
          if (r.clientId == slot.client_id) {
            result = &r;
            break;
          }
      }
      if (!result) {
        log::warn(kLogTarget, "[sync] no result for slot {} (client_id={}) \u2014 skipping without penalty", slot.slot_id,
                  slot.client_id);
        continue;
      }
    }
    if (!result->synced) {
      co_await decide_refused_entry(ctx, slot, *result);
      continue;
    }
    if (result->timeEntryId.empty()) {
      log::error(kLogTarget, "[sync] slot {} reported synced but with an empty remote id \u2014 keeping pending", slot.slot_id);
      co_await count_attempt(ctx, slot.slot_id);
      continue;
    }
    auto m = co_await run_blocking([&] { return mark_synced(*ctx.pool, slot, result->timeEntryId); });
    if (m.marked == Marked::Failed) {
      log::error(kLogTarget, "[sync] failed to mark slot {} synced \u2014 keeping pending, children not synced: {}",
                 slot.slot_id, m.error);
      co_await count_attempt(ctx, slot.slot_id);
    } else if (m.marked == Marked::Unchanged) {
      log::warn(kLogTarget,
                "[sync] slot {} parent update affected 0 rows (already synced/skipped) \u2014 not marking children",
                slot.slot_id);
    } else {
      synced.emplace_back(slot.slot_id, result->timeEntryId);
      log::info(kLogTarget, "[sync] slot {} \u2192 remote {} \u2713", slot.slot_id, result->timeEntryId);
    }
  }
  co_return synced;
}

Task<bool> retry_entries_individually(const SyncBatch& batch, const api::ApiError& batch_error, CycleContext& ctx,
                                      TimeEntryStage& stage) {
  std::size_t answered = 0, failed = 0;
  for (std::size_t i = 0; i < batch.entries.size(); ++i) {
    const auto& slot = batch.slots[i];
    std::vector<api::sync::SyncTimeEntry> one(1, batch.entries[i]);
    auto post = co_await ctx.api->sync_time_entries(*ctx.client, ctx.access_token, ctx.identity, std::move(one));
    if (!post) {
      ++failed;
      co_await decide_failed_individual(ctx, slot, post.error(), stage);
      continue;
    }
    if (post->entries.empty()) {
      ++failed;
      log::warn(kLogTarget, "[sync] individual retry for slot {} got empty response \u2014 no penalty", slot.slot_id);
      continue;
    }
    ++answered;
    const auto& r = post->entries.front();
    if (!r.synced) {
      ++failed;
      const auto code = entry_code(r);
      const auto d = decide_individual_entry(code ? std::optional<std::string_view>(*code) : std::nullopt);
      if (d.reason == slot_reason_text(SlotReason::ServerIdempotencyConflict)) {
        log::warn(kLogTarget, "[sync] individual retry slot {} hit IDEMPOTENCY_CONFLICT \u2014 permanently discarding",
                  slot.slot_id);
      } else if (d.kind == DecisionKind::AttemptCounted) {
        log::warn(kLogTarget, "[sync] server rejected slot {} (reason: {}) \u2014 incrementing attempts", slot.slot_id,
                  entry_code_text(r));
      } else {
        log::warn(kLogTarget, "[sync] server permanently rejected slot {} (reason: {}) \u2014 skipping", slot.slot_id,
                  entry_code_text(r));
      }
      co_await apply_slot_decision(ctx.pool, slot.slot_id, d);
      continue;
    }
    if (r.timeEntryId.empty()) {
      log::error(kLogTarget, "[sync] individual slot {} reported synced with an empty remote id \u2014 keeping pending",
                 slot.slot_id);
      co_await count_attempt(ctx, slot.slot_id);
      continue;
    }
    auto m = co_await run_blocking([&] { return mark_synced(*ctx.pool, slot, r.timeEntryId); });
    if (m.marked == Marked::Failed) {
      log::error(kLogTarget,
                 "[sync] failed to mark individual slot {} synced \u2014 keeping pending, children not synced: {}",
                 slot.slot_id, m.error);
      co_await count_attempt(ctx, slot.slot_id);
    } else if (m.marked == Marked::Unchanged) {
      log::warn(kLogTarget,
                "[sync] individual slot {} parent update affected 0 rows (already synced/skipped) \u2014 not marking "
                "children",
                slot.slot_id);
    } else {
      co_await upload_children(ctx, slot.slot_id, r.timeEntryId);
      ++stage.synced_count;
    }
  }
  log::info(kLogTarget, "[sync] individual sync result: {} succeeded, {} failed", answered, failed);
  if (auto occasion = individual_retry_occasion(answered, failed))
    report_sync_failure(ctx.crash_reports.get(), *occasion, batch_error, batch.slots, answered, failed);
  co_await complete_sync_cycle(ctx.pool, ctx.emit_all, stage.synced_count, ctx.profile_id, *ctx.clock);
  co_return answered == 0 && failed > 0;
}

Task<StageEnd> upload_time_entries(CycleContext& ctx, TimeEntryStage& stage) {
  auto built =
      co_await build_sync_batch(ctx.pool, ctx.profile_id, stage.idle_timeout_secs, ctx.clock, stage.ahead_of_clock,
                               stage.slots_with_input);
  if (!built) {
    log::error(kLogTarget, "[sync] failed to fetch slots: {}", built.error().text());
    co_return StageEnd{true, true};
  }
  stage.synced_count = 0;
  SyncBatch batch = std::move(*built);
  if (batch.entries.empty()) co_return StageEnd{};
  log::info(kLogTarget, "[sync] syncing {} slot(s)", batch.entries.size());

  auto post = co_await ctx.api->sync_time_entries(*ctx.client, ctx.access_token, ctx.identity, batch.entries);
  if (!post && post.error().status() == 401) {
    log::info(kLogTarget, "[sync] 401 \u2014 refreshing token");
    std::optional<std::string> token;
    {
      auto held = co_await ctx.refresh_lock->lock();
      auto user = co_await run_blocking([&] { return db::models::load_current_user(*ctx.pool, *ctx.tokens.store); });
      if (user && *user && (*user)->access_token != ctx.access_token) {
        log::info(kLogTarget, "[sync] token already refreshed by another task, reusing");
        token = (*user)->access_token;
      } else {
        token = co_await refresh_sync_token(ctx.tokens);
      }
    }
    if (!token) co_return StageEnd{true, true};
    ctx.access_token = *token;
    auto rebuilt =
        co_await build_sync_batch(ctx.pool, ctx.profile_id, stage.idle_timeout_secs, ctx.clock, stage.ahead_of_clock,
                               stage.slots_with_input);
    if (!rebuilt) {
      log::error(kLogTarget, "[sync] rebuild after 401 failed: {}", rebuilt.error().text());
      co_return StageEnd{true, true};
    }
    batch = std::move(*rebuilt);
    post = co_await ctx.api->sync_time_entries(*ctx.client, ctx.access_token, ctx.identity, batch.entries);
  }

  if (post) {
    log::info(kLogTarget, "[sync] synced={} failed={}", post->synced, post->failed);
    auto synced = co_await apply_entry_results(*post, batch.slots, ctx);
    for (const auto& [slot_id, entry_id] : synced) {
      co_await upload_children(ctx, slot_id, entry_id);
      ++stage.synced_count;
    }
    co_return StageEnd{};
  }

  const auto err = post.error();
  log::error(kLogTarget, "[sync] failed: {}", api::fmt_api_error(err));
  if (sync::retry_entries_individually(err, batch.entries.size())) {
    log::warn(kLogTarget, "[sync] batch failed with {} \u2014 trying individual entries", individual_retry_cause(err));
    const bool failed = co_await retry_entries_individually(batch, err, ctx, stage);
    co_return StageEnd{true, failed};
  }
  co_await decide_whole_batch(ctx, batch, err, stage);
  co_return StageEnd{true, true};
}

}  // namespace tembrel::sync
