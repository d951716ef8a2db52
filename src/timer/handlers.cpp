// The start and stop handlers and the range closer of the timer actor.
#include <algorithm>

#include "timer/actor.hpp"
#include "timer/log_targets.hpp"
#include "db/models/time_slot.hpp"
#include "util/log.hpp"

namespace tembrel::timer {

void TimerActor::handle_start(std::string project_id, std::int64_t profile_id) {
  if (st_.running) return;
  // Work stubs a crashed session left behind go up for sync as they are.
  if (auto r = db::models::release_stale_work_stubs(*in_.pool, profile_id); !r)
    log::error(kHandlersTarget, "[timer] recovery failed: {}", r.error().text());
  else if (*r > 0)
    log::info(kHandlersTarget, "[timer] recovered {} stale slots", *r);
  // A slot still held from an earlier session stays with the sync as it is.
  if (auto orphan = std::exchange(st_.slot_id, std::nullopt))
    log::warn(kHandlersTarget, "[timer] releasing orphaned stub {} — recovered for sync, not finalized", *orphan);
  in_.ui->hide_idle_window();
  in_.ui->set_main_enabled(true);
  const auto start = in_.clock->now_utc();
  reset_activity();

  auto abort = [&] {
    log::error(kHandlersTarget, "[timer] start aborted — initial WORK stub insert failed; timer NOT started");
    st_.running = false;
    in_.handle.running->store(false);
    in_.activity->tracking.store(false);
    const auto total = today_tracked_secs(store_, profile_id);
    emit_tick({non_negative(total), false, std::nullopt, false, 0});
  };

  std::optional<std::int64_t> new_id;
  {
    auto conn = in_.pool->acquire();
    if (!conn) {
      log::error(kHandlersTarget, "[timer] failed to begin start transaction: {}", conn.error().text());
    } else if (auto tx = db::Transaction::begin(**conn); !tx) {
      log::error(kHandlersTarget, "[timer] failed to begin start transaction: {}", tx.error().text());
    } else {
      const auto network = network::current_network_snapshot();
      const auto s = truncate_to_whole_seconds(start);
      const auto f = SlotFigures::compute(s, s, timer::read_counters(*in_.activity));
      const auto slot = new_work_slot(project_id, profile_id, s, s, f, network);
      auto r = db::models::insert_work_slot(**conn, slot);
      if (!r) {
        log::error(kActorTarget, "[timer] failed to save chunk in transaction: {}", r.error().text());
        (void)tx->rollback();
      } else {
        const auto id = *r;
        log::info(kActorTarget,
                  "[timer] chunk saved in transaction: {}s, {}% activity, tracked_secs={}, slot_id={}, client_id={}",
                  f.duration_secs, f.activity_percent, f.tracked_secs, id, slot.client_id);
        if (tx->commit()) new_id = id;
      }
    }
  }
  if (!new_id) {
    abort();
    return;
  }
  st_.today_secs = today_tracked_secs(store_, profile_id);
  st_.local_day = local_day_key(in_.clock->now_utc());
  st_.running = true;
  st_.idle_window_opened = false;
  st_.idle_ui_visible = false;
  st_.idle_started_at.reset();
  in_.handle.running->store(true);
  // At once, not at the end of the pass: the samplers start with the session.
  publish_timer_active();
  st_.chunk_started_at = start;
  st_.last_activity_at = start;
  st_.last_activity_second = in_.activity->last_activity_secs.load();
  st_.chunk_secs = 0;
  st_.last_saved_chunk_secs = 0;
  st_.chunk_is_continuation = false;
  st_.usage_checked_at.reset();
  st_.slot_id = *new_id;
  put_open_slot(*new_id);
  log::info(kHandlersTarget, "[timer] stub slot created: {}", *new_id);
  st_.project_id = project_id;
  in_.activity->tracking.store(true);
  if (rearm_tick_) rearm_tick_();
  st_.last_tick_at = in_.clock->now_utc();
  emit_tick({non_negative(st_.today_secs), true, project_id, false, 0});
}

void TimerActor::handle_stop() {
  const bool was_idle_pending = st_.idle_window_opened;
  st_.idle_window_opened = false;
  st_.idle_ui_visible = false;
  st_.idle_started_at.reset();
  if (!st_.running) {
    if (!was_idle_pending) return;
    // A Stop that is no answer from the prompt (the tray, sign-out, session expiry) finds the
    // idle window up and main locked: the prompt ends here too.
    in_.ui->hide_idle_window();
    in_.ui->restore_main_after_idle();
  } else {
    (void)take_open_slot();
    if (st_.chunk_started_at && st_.project_id) {
      // A clock set back since the last tick: the session ran at least until that tick.
      const auto now = in_.clock->now_utc();
      const auto end = now < st_.last_tick_at ? st_.last_tick_at : now;
      if (!close_work_range(*st_.project_id, st_.profile_id, end)) {
        log::error(kHandlersTarget,
                   "[timer] Stop: finalize failed (DB write error) — keeping session active for retry; not reporting "
                   "stopped");
        put_open_slot(st_.slot_id);
        return;
      }
    }
    st_.chunk_started_at.reset();
    st_.chunk_is_continuation = false;
    st_.slot_id.reset();
    st_.running = false;
    in_.handle.running->store(false);
    in_.activity->tracking.store(false);
    in_.ui->hide_idle_window();
    in_.ui->set_main_enabled(true);
    forget_session();
  }
  st_.today_secs = today_tracked_secs(store_, st_.profile_id);
  st_.local_day = local_day_key(in_.clock->now_utc());
  emit_tick({non_negative(st_.today_secs), false, std::nullopt, false, 0});
}

bool TimerActor::close_work_range(const std::string& project_id, std::int64_t profile_id, util::UtcTime end) {
  bool stored_some = false;
  auto refused = [&] {
    if (stored_some) {
      // The stored pieces belong to today's total now; the open part is what is left.
      st_.today_secs = today_total();
      st_.usage_checked_at.reset();
      st_.chunk_secs = 0;
      st_.last_saved_chunk_secs = 0;
    }
    return false;
  };
  for (;;) {
    const auto piece_start = *st_.chunk_started_at;
    const auto window_end = piece_start + std::chrono::seconds{CHUNK_SECS};
    const auto piece_end = window_end < end ? window_end : end;
    if (!st_.chunk_is_continuation) {
      if (!finalize_slot(store_, st_.slot_id, project_id, *in_.activity, profile_id, piece_start, piece_end, false))
        return refused();
    } else {
      auto id = insert_work_slot(store_, project_id, *in_.activity, network::current_network_snapshot(), profile_id,
                                 piece_start, piece_end);
      if (!id) {
        log::error(kActorTarget, "[timer] carried-over window {} → {} could not be stored",
                   datetime_to_rfc3339_secs(piece_start), datetime_to_rfc3339_secs(piece_end));
        return refused();
      }
      mark_carried_over(store_, *id);
    }
    stored_some = true;
    st_.slot_id.reset();
    st_.chunk_started_at = piece_end;
    st_.chunk_is_continuation = true;
    if (!(piece_end < end)) return true;
    log::info(kActorTarget, "[timer] range exceeds the chunk window — continuing at {}",
              datetime_to_rfc3339_secs(piece_end));
    reset_activity();
  }
}

}  // namespace tembrel::timer
