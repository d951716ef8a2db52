#include "sync/idle_periods.hpp"

#include <vector>

#include "db/models/client_id.hpp"
#include "db/models/idle_period.hpp"
#include "sync/settlement.hpp"
#include "util/log.hpp"
#include "util/runtime/runtime.hpp"

namespace tembrel::sync {

using util::runtime::run_blocking;
using util::runtime::Task;

namespace {


using db::models::PendingIdlePeriod;

// The two passes differ only in their log lines.
struct Wording {
  bool pending_pass = false;
  std::int64_t slot_id = 0;
};

Task<void> upload_one(PendingIdlePeriod p, const Wording& w, CycleContext& ctx) {
  auto id = co_await run_blocking([&] {
    return db::models::ensure_client_id(*ctx.pool, db::models::ClientIdRow::IdlePeriod, p.id, p.client_idle_id);
  });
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
    return run_blocking([&] { (void)db::models::mark_idle_period_synced(*ctx.pool, p.id); });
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
    co_await run_blocking([&] { (void)db::models::count_idle_period_attempt(*ctx.pool, p.id); });
  }
}

}  // namespace

Task<void> sync_slot_idle_periods(std::string time_entry_id, std::int64_t slot_id, CycleContext& ctx) {
  auto found = co_await run_blocking([&] { return db::models::pending_idle_periods_of_slot(*ctx.pool, slot_id); });
  if (!found) co_return;
  for (auto& p : *found) {
    p.time_entry_id = time_entry_id;
    co_await upload_one(std::move(p), Wording{false, slot_id}, ctx);
  }
}

Task<void> sync_pending_idle_periods(CycleContext& ctx) {
  auto found = co_await run_blocking(
      [&] { return db::models::pending_idle_periods_of_synced_slots(*ctx.pool, ctx.profile_id); });
  if (!found) co_return;
  for (auto& p : *found) co_await upload_one(std::move(p), Wording{true, 0}, ctx);
}

}  // namespace tembrel::sync
