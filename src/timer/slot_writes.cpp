#include "timer/slot_writes.hpp"

#include <algorithm>
#include <stdexcept>

#include "timer/day_boundaries.hpp"
#include "timer/log_targets.hpp"
#include "util/local_time.hpp"
#include "util/log.hpp"
#include "util/result.hpp"
#include "util/time_text.hpp"
#include "util/uuid.hpp"

namespace tembrel::timer {
namespace {

db::models::SlotProgress slot_progress(util::UtcTime start, util::UtcTime end, const SlotFigures& f) {
  return {datetime_to_rfc3339_secs(start), datetime_to_rfc3339_secs(end), f.duration_secs, f.activity_percent,
          f.keyboard_percent, f.mouse_percent, f.tracked_secs};
}

db::models::SlotNetwork slot_network(const network::NetworkSnapshot& n) {
  return {n.public_ip, n.gateway_mac, n.unavailability_reason};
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
  return db::models::fill_slot_network(to, slot_id, slot_network(now), start.unavailability_reason).has_value();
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
  return {project_id, profile_id, slot_progress(start, end, f), util::new_uuid_v4(), util::local_date_text(start, zone),
          slot_network(network)};
}

bool save_slot_progress(const SlotStore& store, const timer::ActivityRecord& activity, std::int64_t slot_id,
                        util::UtcTime started_at, util::UtcTime ended_at) {
  const auto [s, e] = truncate_to_whole_seconds(started_at, ended_at);
  const auto f = figures_now(s, e, activity);
  const auto update = slot_progress(s, e, f);
  auto r = db::with_busy_retry([&] { return db::models::update_slot_figures(*store.pool, slot_id, update); },
                               store.retry_sleep);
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
  const auto now = store.clock->now_utc() + store.wall_offset;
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
        auto conn = TEMBREL_TRY(store.pool->acquire());
        return db::models::insert_work_slot(*conn, slot);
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
  auto r = db::models::insert_break_stub(*store.pool, {project_id, profile_id, text, text, 0, util::new_uuid_v4(),
                                                       util::local_date_text(s, store.clock->local_zone())});
  if (!r) {
    log::error(kActorTarget, "[timer] failed to create break stub: {}", r.error().text());
    return std::nullopt;
  }
  log::info(kActorTarget, "[timer] break stub created: slot_id={}", *r);
  return *r;
}

void mark_carried_over(const SlotStore& store, std::int64_t slot_id) {
  auto r = db::models::mark_slot_carried_over(*store.pool, slot_id);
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
  auto r = db::models::mark_slot_pending(*store.pool, slot_id);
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
      auto secs = db::models::saved_slot_secs(*store.pool, *slot_id);
      if (secs && *secs && **secs > 0) {
        auto r = db::models::mark_slot_pending(*store.pool, *slot_id);
        if (!r) store.last_failure = r.error();
        return r.has_value();
      }
    }
    if (db::models::delete_slot(*store.pool, *slot_id))
      log::info(kActorTarget, "[timer] zero-duration stub {} deleted", *slot_id);
    return true;
  }
  if (!slot_id) {
    if (is_break) {
      log::warn(kActorTarget, "[timer] break stub missing — falling back to direct BREAK INSERT");
      auto r = db::models::insert_break_slot(*store.pool, {project_id, profile_id, datetime_to_rfc3339_secs(s),
                                                           datetime_to_rfc3339_secs(e), j, util::new_uuid_v4(),
                                                           util::local_date_text(s, store.clock->local_zone())});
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
  if (auto r = db::models::update_slot_figures(**conn, *slot_id, slot_progress(s, e, f)); !r) {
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
  if (auto r = db::models::mark_slot_pending(**conn, *slot_id); !r) {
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
  auto secs = db::models::tracked_secs_by_project_on(*store.pool, today, profile_id);
  if (!secs) {
    log::warn(kActorTarget, "[timer] today by project could not be read: {}", secs.error().text());
    return {};
  }
  return std::move(*secs);
}

std::int64_t today_tracked_secs(const SlotStore& store, std::int64_t profile_id) {
  const std::string today = util::local_date_text(store.clock->now_utc(), store.clock->local_zone());
  return db::models::tracked_secs_on(*store.pool, today, profile_id);
}

std::optional<SavedSlot> saved_slot(db::Pool& pool, std::int64_t slot_id) {
  return db::models::saved_slot(pool, slot_id).value_or(std::nullopt);
}

}  // namespace tembrel::timer
