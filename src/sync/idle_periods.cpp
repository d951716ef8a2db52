#include "sync/idle_periods.hpp"

#include <vector>

#include "db/models/client_id.hpp"
#include "db/models/idle_period.hpp"
#include "sync/child_upload.hpp"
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
  const api::sync::IdlePeriodUpload upload{p.time_entry_id, *id, p.started_at, p.ended_at, p.duration_secs};
  const std::string_view pass = w.pending_pass ? "pending " : "";
  const auto mark_synced = [&] { (void)db::models::mark_idle_period_synced(*ctx.pool, p.id); };
  ChildRowUpload<api::sync::IdlePeriodResponse> row;
  row.send = [&](std::string token) {
    return ctx.api->upload_idle_period(*ctx.client, std::move(token), ctx.identity, upload);
  };
  row.unauthorized = [&] { log::info(kLogTarget, "[sync] {}idle period {} 401 \u2014 refreshing token", pass, p.id); };
  row.uploaded = [&](const api::sync::IdlePeriodResponse&) {
    if (w.pending_pass) {
      log::info(kLogTarget, "[sync] pending idle period {} synced (entry={})", p.id, p.time_entry_id);
    } else {
      log::info(kLogTarget, "[sync] idle period {} synced (slot={}, entry={})", p.id, w.slot_id, p.time_entry_id);
    }
    mark_synced();
  };
  row.already_on_server = [&] {
    log::info(kLogTarget, "[sync] {}idle period {} already on server (409 dedup) \u2014 marking synced", pass, p.id);
    mark_synced();
  };
  row.retry_later = [&](const std::string& text) {
    log::warn(kLogTarget, "[sync] {}idle period {} skipped (auth, will retry): {}", pass, p.id, text);
  };
  row.failed = [&](const std::string& text) {
    log::warn(kLogTarget, "[sync] {}idle period {} failed: {}", pass, p.id, text);
    (void)db::models::count_idle_period_attempt(*ctx.pool, p.id);
  };
  co_await upload_child_row(ctx, row);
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
