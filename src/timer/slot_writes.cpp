#include "timer/slot_writes.hpp"

#include <algorithm>
#include <stdexcept>

#include "timer/day_boundaries.hpp"
#include "timer/log_targets.hpp"
#include "util/local_time.hpp"
#include "util/log.hpp"
#include "util/time_text.hpp"
#include "util/uuid.hpp"

namespace tembrel::timer {
namespace {

constexpr const char* kUpdateFiguresSql =
    "UPDATE time_slots SET started_at = ?, ended_at = ?, duration_secs = ?, activity_percent = ?, "
    "keyboard_percent = ?, mouse_percent = ?, tracked_secs = ? WHERE id = ?";
constexpr const char* kMarkPendingSql = "UPDATE time_slots SET synced = 0 WHERE id = ?";
// Only a WORK row that still holds the value of the start of the run.
constexpr const char* kFillNetworkSql =
    "UPDATE time_slots SET network_public_ip = ?, network_gateway_mac = ?, network_unavailability_reason = ? "
    "WHERE id = ? AND is_break = 0 AND network_public_ip IS NULL AND network_gateway_mac IS NULL AND "
    "network_unavailability_reason IS ?";
constexpr const char* kDeleteSql = "DELETE FROM time_slots WHERE id = ?";
constexpr const char* kInsertBreakStubSql =
    "INSERT INTO time_slots (project_id, profile_id, started_at, ended_at, duration_secs, activity_percent, "
    "keyboard_percent, mouse_percent, synced, client_id, started_at_local_date, is_break, time_type, tracked_secs) "
    "VALUES (?, ?, ?, ?, 0, 0, 0, 0, 2, ?, ?, 1, 'BREAK', 0)";
constexpr const char* kInsertBreakFallbackSql =
    "INSERT INTO time_slots (project_id, profile_id, started_at, ended_at, duration_secs, activity_percent, "
    "keyboard_percent, mouse_percent, synced, client_id, started_at_local_date, is_break, time_type, tracked_secs) "
    "VALUES (?, ?, ?, ?, ?, 0, 0, 0, 0, ?, ?, 1, 'BREAK', 0)";
constexpr const char* kMarkCarriedOverSql = "UPDATE time_slots SET closed_reason = ? WHERE id = ?";
const std::string& today_by_project_sql() {
  static const std::string sql = "SELECT project_id, SUM(duration_secs) FROM time_slots WHERE " +
                                 std::string(db::models::TODAY_SLOTS_FILTER) + " GROUP BY project_id";
  return sql;
}
constexpr const char* kSavedSlotSql = "SELECT duration_secs, started_at_local_date FROM time_slots WHERE id = ?";
constexpr const char* kSavedDurationSql = "SELECT duration_secs FROM time_slots WHERE id = ?";

std::vector<db::Value> figure_binds(util::UtcTime start, util::UtcTime end, const SlotFigures& f, std::int64_t id) {
  return {datetime_to_rfc3339_secs(start), datetime_to_rfc3339_secs(end), f.duration_secs, f.activity_percent,
          f.keyboard_percent, f.mouse_percent, f.tracked_secs, id};
}

// Runs one INSERT and reads its row id on the same connection.
std::expected<std::int64_t, db::Error> insert_returning_id(db::Pool& pool, std::string_view sql,
                                                           const std::vector<db::Value>& values) {
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(conn.error());
  auto r = (*conn)->execute(sql, values);
  if (!r) return std::unexpected(r.error());
  return (*conn)->last_insert_rowid();
}

SlotFigures figures_now(util::UtcTime start, util::UtcTime end, const timer::ActivityRecord& a) {
  return SlotFigures::compute(start, end, timer::read_counters(a));
}

// A slot opened before the run's first network refresh (the first chunk after a start or a
// sign-in) copied the start value, "feature_disabled", whatever the organisation tracks. Once a
// refresh has put the real context in, the slot's closing records it; a slot that copied a
// refreshed value keeps it. `to` is the connection (or pool) the closing writes through.
template <class Store>
bool fill_network_taken_before_refresh(const network::NetworkState& record, Store& to, std::int64_t slot_id) {
  if (!record.published()) return true;
  const auto now = record.current();
  const auto start = network::disabled_network_snapshot();
  if (now == start) return true;
  return to.execute(kFillNetworkSql, {db::opt(now.public_ip), db::opt(now.gateway_mac),
                                      db::opt(now.unavailability_reason), slot_id, db::opt(start.unavailability_reason)})
      .has_value();
}

// The store's network record; one a closing writer is not given is a wiring fault.
const network::NetworkState& network_of(const SlotStore& store) {
  if (!store.network) throw std::logic_error("the slot writer has no network context record");
  return *store.network;
}

}  // namespace

SlotFigures SlotFigures::compute(util::UtcTime start, util::UtcTime end, std::uint32_t active, std::uint32_t keyboard,
                                 std::uint32_t mouse) {
  SlotFigures f;
  f.duration_secs = whole_secs_between(start, end);
  if (f.duration_secs < 1) return f;
  const auto d = static_cast<std::uint64_t>(f.duration_secs);
  const std::uint64_t a = std::uint64_t{active} * 100 / d;
  f.activity_percent = static_cast<std::int64_t>(std::min<std::uint64_t>(a, 100));
  f.keyboard_percent = static_cast<std::int64_t>(std::min({std::uint64_t{keyboard} * 100 / d, a, std::uint64_t{100}}));
  f.mouse_percent = static_cast<std::int64_t>(std::min({std::uint64_t{mouse} * 100 / d, a, std::uint64_t{100}}));
  f.tracked_secs = std::min<std::int64_t>(f.duration_secs, active);
  return f;
}

util::UtcTime truncate_to_whole_seconds(util::UtcTime t) {
  return std::chrono::floor<std::chrono::seconds>(t);
}

std::pair<util::UtcTime, util::UtcTime> truncate_to_whole_seconds(util::UtcTime start, util::UtcTime end) {
  return {truncate_to_whole_seconds(start), truncate_to_whole_seconds(end)};
}

std::int64_t whole_secs_between(util::UtcTime start, util::UtcTime end) {
  const auto [s, e] = truncate_to_whole_seconds(start, end);
  const auto d = std::chrono::duration_cast<std::chrono::seconds>(e - s).count();
  return d < 0 ? 0 : d;
}

db::models::NewWorkSlot new_work_slot(const std::string& project_id, std::int64_t profile_id, util::UtcTime start,
                                      util::UtcTime end, const SlotFigures& f, const network::NetworkSnapshot& network,
                                      const util::Zone& zone) {
  db::models::NewWorkSlot slot;
  slot.project_id = project_id;
  slot.profile_id = profile_id;
  slot.started_at = datetime_to_rfc3339_secs(start);
  slot.ended_at = datetime_to_rfc3339_secs(end);
  slot.duration_secs = f.duration_secs;
  slot.activity_percent = f.activity_percent;
  slot.keyboard_percent = f.keyboard_percent;
  slot.mouse_percent = f.mouse_percent;
  slot.tracked_secs = f.tracked_secs;
  slot.client_id = util::new_uuid_v4();
  slot.local_date = util::local_date_text(start, zone);
  slot.network_public_ip = network.public_ip;
  slot.network_gateway_mac = network.gateway_mac;
  slot.network_unavailability_reason = network.unavailability_reason;
  return slot;
}

bool save_slot_progress(const SlotStore& store, const timer::ActivityRecord& activity, std::int64_t slot_id,
                        util::UtcTime started_at, util::UtcTime ended_at) {
  const auto [s, e] = truncate_to_whole_seconds(started_at, ended_at);
  const auto f = figures_now(s, e, activity);
  const auto binds = figure_binds(s, e, f, slot_id);
  auto r = db::with_busy_retry([&] { return store.pool->execute(kUpdateFiguresSql, binds); }, store.retry_sleep);
  if (!r) {
    store.last_failure = r.error();
    log::warn(kActorTarget, "[timer] slot update failed: {}", r.error().text());
    return false;
  }
  log::info(kActorTarget, "[timer] slot {} updated: {}s, {}% activity, tracked_secs={}", slot_id, f.duration_secs,
            f.activity_percent, f.tracked_secs);
  return true;
}

std::optional<std::int64_t> insert_work_slot(const SlotStore& store, const std::string& project_id,
                                             const timer::ActivityRecord& activity, const network::NetworkSnapshot& network,
                                             std::int64_t profile_id, util::UtcTime started_at, util::UtcTime ended_at) {
  const auto now = store.clock->now_utc();
  const auto limit = now + std::chrono::seconds{FUTURE_SKEW_LIMIT_SECS};
  if (started_at > limit) {
    log::warn(kActorTarget, "[timer] started_at in future ({}) adjusted to now", util::format_utc_display(started_at));
    started_at = now;
  }
  if (ended_at > limit) {
    log::warn(kActorTarget, "[timer] ended_at in future ({}) adjusted to now", util::format_utc_display(ended_at));
    ended_at = now;
  }
  const auto [s, e] = truncate_to_whole_seconds(started_at, ended_at);
  const auto f = figures_now(s, e, activity);
  const auto slot = new_work_slot(project_id, profile_id, s, e, f, network, store.clock->local_zone());
  auto r = db::with_busy_retry(
      [&]() -> std::expected<std::int64_t, db::Error> {
        auto conn = store.pool->acquire();
        if (!conn) return std::unexpected(conn.error());
        return db::models::insert_work_slot(**conn, slot);
      },
      store.retry_sleep);
  if (!r) {
    store.last_failure = r.error();
    log::error(kActorTarget, "[timer] failed to save chunk: {}", r.error().text());
    return std::nullopt;
  }
  log::info(kActorTarget, "[timer] chunk saved: {}s, {}% activity, tracked_secs={}, slot_id={}, client_id={}",
            f.duration_secs, f.activity_percent, f.tracked_secs, *r, slot.client_id);
  return *r;
}

std::optional<std::int64_t> insert_break_stub(const SlotStore& store, const std::string& project_id,
                                              std::int64_t profile_id, util::UtcTime started_at) {
  const auto s = truncate_to_whole_seconds(started_at);
  const auto text = datetime_to_rfc3339_secs(s);
  auto r = insert_returning_id(*store.pool, kInsertBreakStubSql,
                               {project_id, profile_id, text, text, util::new_uuid_v4(),
                                util::local_date_text(s, store.clock->local_zone())});
  if (!r) {
    log::error(kActorTarget, "[timer] failed to create break stub: {}", r.error().text());
    return std::nullopt;
  }
  log::info(kActorTarget, "[timer] break stub created: slot_id={}", *r);
  return *r;
}

void mark_carried_over(const SlotStore& store, std::int64_t slot_id) {
  auto r = store.pool->execute(kMarkCarriedOverSql, {std::string{CARRIED_OVER}, slot_id});
  if (!r) {
    log::error(kActorTarget,
               "[timer] could not mark slot {} as carried over ({}) — the sync guard may discard it as zero-activity "
               "time",
               slot_id, r.error().text());
    return;
  }
  log::info(kActorTarget, "[timer] slot {} marked as carried over", slot_id);
}

bool finalize_outside_transaction(const SlotStore& store, const timer::ActivityRecord& activity,
                                  std::int64_t slot_id, util::UtcTime started, util::UtcTime ended) {
  // The two writes go separately; the row is released for upload only once its final figures
  // are in, so stale figures never leave with it.
  if (!save_slot_progress(store, activity, slot_id, started, ended)) return false;
  if (!fill_network_taken_before_refresh(network_of(store), *store.pool, slot_id)) return false;
  auto r = store.pool->execute(kMarkPendingSql, {slot_id});
  if (!r) store.last_failure = r.error();
  return r.has_value();
}

bool finalize_slot(const SlotStore& store, std::optional<std::int64_t> slot_id, const std::string& project_id,
                   const timer::ActivityRecord& activity, std::int64_t profile_id, util::UtcTime started,
                   util::UtcTime ended, bool is_break) {
  const auto [s, e] = truncate_to_whole_seconds(started, ended);
  const auto j = whole_secs_between(s, e);
  if (j == 0) {
    if (!slot_id) return true;
    if (e < s) {
      // The wall clock went back: the row may hold seconds saved before. Those are real work and
      // stay; the row is released as it stands instead of being deleted.
      auto saved = store.pool->fetch_optional(kSavedDurationSql, {*slot_id});
      if (saved && *saved && !(*saved)->empty()) {
        const auto* secs = std::get_if<std::int64_t>(&(**saved)[0]);
        if (secs && *secs > 0) {
          auto r = store.pool->execute(kMarkPendingSql, {*slot_id});
          if (!r) store.last_failure = r.error();
          return r.has_value();
        }
      }
    }
    if (store.pool->execute(kDeleteSql, {*slot_id})) log::info(kActorTarget, "[timer] zero-duration stub {} deleted", *slot_id);
    return true;
  }
  if (!slot_id) {
    if (is_break) {
      log::warn(kActorTarget, "[timer] break stub missing — falling back to direct BREAK INSERT");
      auto r = insert_returning_id(*store.pool, kInsertBreakFallbackSql,
                                   {project_id, profile_id, datetime_to_rfc3339_secs(s), datetime_to_rfc3339_secs(e), j,
                                    util::new_uuid_v4(), util::local_date_text(s, store.clock->local_zone())});
      if (!r) {
        store.last_failure = r.error();
        log::error(kActorTarget, "[timer] failed to insert break fallback slot: {}", r.error().text());
        return false;
      }
      log::info(kActorTarget, "[timer] break slot inserted (fallback): slot_id={}", *r);
      return true;
    }
    log::warn(kActorTarget, "[timer] stub slot missing — falling back to direct INSERT");
    return insert_work_slot(store, project_id, activity, network_of(store).current(), profile_id, s, e).has_value();
  }

  auto conn = store.pool->acquire();
  std::expected<db::Transaction, db::Error> tx = conn ? db::Transaction::begin(**conn)
                                                      : std::expected<db::Transaction, db::Error>(std::unexpect, conn.error());
  if (!tx) {
    log::error(kActorTarget, "[timer] failed to begin transaction: {}", tx.error().text());
    if (conn) conn = std::unexpected(tx.error());  // hand the connection back before writing outside
    return finalize_outside_transaction(store, activity, *slot_id, s, e);
  }
  const auto f = figures_now(s, e, activity);
  if (auto r = (*conn)->execute(kUpdateFiguresSql, figure_binds(s, e, f, *slot_id)); !r) {
    store.last_failure = r.error();
    log::error(kActorTarget, "[timer] failed to update slot in transaction: {}", r.error().text());
    (void)tx->rollback();
    return false;
  }
  log::info(kActorTarget, "[timer] slot {} updated in transaction: {}s, {}% activity, tracked_secs={}", *slot_id,
            f.duration_secs, f.activity_percent, f.tracked_secs);
  if (!fill_network_taken_before_refresh(network_of(store), **conn, *slot_id)) {
    log::error(kActorTarget, "[timer] failed to record the network context of slot {}", *slot_id);
    (void)tx->rollback();
    return false;
  }
  if (auto r = (*conn)->execute(kMarkPendingSql, {*slot_id}); !r) {
    store.last_failure = r.error();
    log::error(kActorTarget, "[timer] failed to mark slot as synced=0: {}", r.error().text());
    (void)tx->rollback();
    return false;
  }
  if (auto r = tx->commit(); !r) {
    store.last_failure = r.error();
    log::error(kActorTarget, "[timer] failed to commit transaction: {}", r.error().text());
    return false;
  }
  log::info(kActorTarget, "[timer] slot {} finalized and marked for sync", *slot_id);
  return true;
}

std::map<std::string, std::int64_t> today_secs_by_project(const SlotStore& store, std::int64_t profile_id) {
  const std::string today = util::local_date_text(store.clock->now_utc(), store.clock->local_zone());
  auto rows = store.pool->fetch_all(today_by_project_sql(), {today, db::models::SYNC_STATE_DISCARDED, profile_id});
  if (!rows) {
    log::warn(kActorTarget, "[timer] today by project could not be read: {}", rows.error().text());
    return {};
  }
  std::map<std::string, std::int64_t> out;
  for (const auto& row : *rows) {
    if (row.size() < 2) continue;
    const auto* project = std::get_if<std::string>(&row[0]);
    const auto* secs = std::get_if<std::int64_t>(&row[1]);
    if (project) out[*project] = secs ? *secs : 0;
  }
  return out;
}

std::int64_t today_tracked_secs(const SlotStore& store, std::int64_t profile_id) {
  const std::string today = util::local_date_text(store.clock->now_utc(), store.clock->local_zone());
  return db::models::tracked_secs_on(*store.pool, today, profile_id);
}

std::optional<SavedSlot> saved_slot(db::Pool& pool, std::int64_t slot_id) {
  auto r = pool.fetch_optional(kSavedSlotSql, {slot_id});
  if (!r || !*r || (*r)->size() < 2) return std::nullopt;
  SavedSlot out;
  if (auto* v = std::get_if<std::int64_t>(&(**r)[0])) out.duration_secs = *v;
  if (auto* v = std::get_if<std::string>(&(**r)[1])) out.local_date = *v;
  return out;
}

}  // namespace tembrel::timer
