#include "sync/idle_periods.hpp"

#include <vector>

#include "sync/settlement.hpp"
#include "sync/rows.hpp"
#include "util/log.hpp"
#include "util/runtime/runtime.hpp"

namespace tembrel::sync {

using util::runtime::run_blocking;
using util::runtime::Task;

namespace {


struct PendingIdlePeriod {
  std::int64_t id = 0;
  std::string time_entry_id;
  std::string started_at;
  std::string ended_at;
  std::int64_t duration_secs = 0;
  std::optional<std::string> client_idle_id;
};

// The two passes differ only in their log lines.
struct Wording {
  bool pending_pass = false;
  std::int64_t slot_id = 0;
};

Task<void> upload_one(PendingIdlePeriod p, const Wording& w, CycleContext& ctx) {
  auto id = co_await run_blocking([&] { return ensure_client_id(*ctx.pool, "idle_periods", "client_idle_id", p.id, p.client_idle_id); });
  if (!id) co_return;  // tried again next cycle, without penalty
  api::sync::IdlePeriodUpload upload{p.time_entry_id, *id, p.started_at, p.ended_at, p.duration_secs};
  auto outcome = co_await send_with_refresh<api::sync::IdlePeriodResponse>(
      ctx,
      [&](std::string token) { return ctx.api->upload_idle_period(*ctx.client, std::move(token), ctx.identity, upload); },
      [&] {
        if (w.pending_pass) {
          log::info(kLogTarget, "[sync] pending idle period {} 401 \u2014 refreshing token", p.id);
        } else {
          log::info(kLogTarget, "[sync] idle period {} 401 \u2014 refreshing token", p.id);
        }
      });
  const auto mark_synced = [&] {
    return run_blocking([&] { (void)ctx.pool->execute("UPDATE idle_periods SET synced = 1 WHERE id = ?", {p.id}); });
  };
  if (outcome) {
    if (w.pending_pass) {
      log::info(kLogTarget, "[sync] pending idle period {} synced (entry={})", p.id, p.time_entry_id);
    } else {
      log::info(kLogTarget, "[sync] idle period {} synced (slot={}, entry={})", p.id, w.slot_id, p.time_entry_id);
    }
    co_await mark_synced();
    co_return;
  }
  const auto& err = outcome.error();
  const auto text = api::fmt_api_error(err);
  if (err.status() == 409) {
    log::info(kLogTarget, "[sync] {}idle period {} already on server (409 dedup) \u2014 marking synced",
              w.pending_pass ? "pending " : "", p.id);
    co_await mark_synced();
  } else if (is_retry_later(err)) {
    log::warn(kLogTarget, "[sync] {}idle period {} skipped (auth, will retry): {}", w.pending_pass ? "pending " : "",
              p.id, text);
  } else {
    log::warn(kLogTarget, "[sync] {}idle period {} failed: {}", w.pending_pass ? "pending " : "", p.id, text);
    co_await run_blocking(
        [&] { (void)ctx.pool->execute("UPDATE idle_periods SET sync_attempts = sync_attempts + 1 WHERE id = ?", {p.id}); });
  }
}

}  // namespace

Task<void> sync_slot_idle_periods(std::string time_entry_id, std::int64_t slot_id, CycleContext& ctx) {
  auto found = co_await run_blocking([&] {
    return ctx.pool->fetch_all(
        "SELECT id, started_at, ended_at, duration_secs, client_idle_id FROM idle_periods WHERE time_slot_id = ? AND "
        "synced = 0 AND sync_attempts < ?",
        {slot_id, MAX_SYNC_ATTEMPTS});
  });
  if (!found) co_return;
  for (const auto& r : *found) {
    PendingIdlePeriod p{rows::integer(r, 0), time_entry_id, rows::text(r, 1), rows::text(r, 2), rows::integer(r, 3), rows::opt_text(r, 4)};
    co_await upload_one(std::move(p), Wording{false, slot_id}, ctx);
  }
}

Task<void> sync_pending_idle_periods(CycleContext& ctx) {
  auto found = co_await run_blocking([&] {
    return ctx.pool->fetch_all(
        "SELECT ip.id, ts.remote_id, ip.started_at, ip.ended_at, ip.duration_secs, ip.client_idle_id FROM idle_periods ip "
        "JOIN time_slots ts ON ts.id = ip.time_slot_id WHERE ip.synced = 0 AND ip.sync_attempts < ? AND ts.synced = 1 "
        "AND ts.remote_id IS NOT NULL AND ts.remote_id != '' AND ts.profile_id = ?",
        {MAX_SYNC_ATTEMPTS, ctx.profile_id});
  });
  if (!found) co_return;
  for (const auto& r : *found) {
    PendingIdlePeriod p{rows::integer(r, 0), rows::text(r, 1), rows::text(r, 2), rows::text(r, 3), rows::integer(r, 4), rows::opt_text(r, 5)};
    co_await upload_one(std::move(p), Wording{true, 0}, ctx);
  }
}

}  // namespace tembrel::sync
