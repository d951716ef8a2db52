// The start and stop handlers and the range closer of the timer actor.
#include <algorithm>

#include "shell/events.hpp"
#include "timer/actor.hpp"
#include "timer/idle_periods.hpp"
#include "timer/log_targets.hpp"
#include "timer/save_failure.hpp"
#include "db/models/time_slot.hpp"
#include "util/local_time.hpp"
#include "util/log.hpp"

namespace tembrel::timer {

std::optional<db::Error> TimerActor::handle_start(std::string project_id, std::int64_t profile_id) {
  if (st_.running) return std::nullopt;
  // Work stubs a crashed session left behind go up for sync as they are; not while the row of
  // a kept stop waits among them for its close (a Resume's new session), which would send it
  // half-written.
  const auto holds_a_row = [](const KeptStop& k) { return k.slot_id.has_value(); };
  if (std::none_of(st_.kept_stops.begin(), st_.kept_stops.end(), holds_a_row)) {
    if (auto r = db::models::release_stale_work_stubs(*in_.pool, profile_id); !r)
      log::error(kHandlersTarget, "[timer] recovery failed: {}", r.error().text());
    else if (*r > 0)
      log::info(kHandlersTarget, "[timer] recovered {} stale slots", *r);
  }
  // A slot still held from an earlier session stays with the sync as it is.
  if (auto orphan = std::exchange(st_.slot_id, std::nullopt))
    log::warn(kHandlersTarget, "[timer] releasing orphaned stub {} — recovered for sync, not finalized", *orphan);
  in_.ui->hide_idle_window();
  in_.ui->set_main_enabled(true);
  // On the time line: the wall clock for a new session, the line a session after an idle
  // decision goes on with.
  const auto start = in_.clock->now_utc() + st_.line.wall_offset;
  reset_activity();

  auto abort = [&] {
    log::error(kHandlersTarget, "[timer] start aborted — initial WORK stub insert failed; timer NOT started");
    st_.running = false;
    in_.handle.running->store(false);
    in_.activity->tracking.store(false);
    emit_tick({non_negative(today_total()), false, std::nullopt, false, 0});
  };

  std::optional<std::int64_t> new_id;
  std::optional<db::Error> failure;
  {
    auto conn = in_.pool->acquire();
    if (!conn) {
      log::error(kHandlersTarget, "[timer] failed to begin start transaction: {}", conn.error().text());
      failure = conn.error();
    } else if (auto tx = db::Transaction::begin(**conn); !tx) {
      log::error(kHandlersTarget, "[timer] failed to begin start transaction: {}", tx.error().text());
      failure = tx.error();
    } else {
      const auto network = in_.network->current();
      const auto s = truncate_to_whole_seconds(start);
      const auto f = SlotFigures::compute(s, s, timer::read_counters(*in_.activity));
      const auto slot = new_work_slot(project_id, profile_id, s, s, f, network, zone());
      auto r = db::models::insert_work_slot(**conn, slot);
      if (!r) {
        log::error(kActorTarget, "[timer] failed to save chunk in transaction: {}", r.error().text());
        failure = r.error();
        (void)tx->rollback();
      } else {
        const auto id = *r;
        log::info(kActorTarget,
                  "[timer] chunk saved in transaction: {}s, {}% activity, tracked_secs={}, slot_id={}, client_id={}",
                  f.duration_secs, f.activity_percent, f.tracked_secs, id, slot.client_id);
        if (auto c = tx->commit())
          new_id = id;
        else
          failure = c.error();
      }
    }
  }
  if (!new_id) {
    abort();
    return failure.value_or(db::Error::other("the start was not stored"));
  }
  st_.today_secs = today_total();
  st_.local_day = local_day_key(start, zone());
  st_.running = true;
  (void)prompt_.end();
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
  mark_tick(in_.clock->now_utc() + st_.line.wall_offset);
  emit_tick({non_negative(st_.today_secs), true, project_id, false, 0});
  return std::nullopt;
}

void TimerActor::handle_stop(bool keep_refused_end) {
  const bool was_idle_pending = prompt_.end();
  if (!st_.running) {
    if (!was_idle_pending) return;
    // A Stop that is no answer from the prompt (the tray, sign-out, session expiry) finds the
    // idle window up and main locked: the prompt ends here too.
    in_.ui->hide_idle_window();
    in_.ui->restore_main_after_idle();
  } else {
    (void)take_open_slot();
    if (st_.chunk_started_at && st_.project_id) {
      // A Stop before the first tick after a clock step or a suspend ends where that tick would
      // have ended the work, not across the step or the sleep.
      const auto end = work_end(session_now());
      if (!close_work_range(*st_.project_id, st_.profile_id, end)) {
        if (!keep_refused_end) {
          log::error(kHandlersTarget,
                     "[timer] Stop: finalize failed (DB write error) — keeping session active for retry; not "
                     "reporting stopped");
          put_open_slot(st_.slot_id);
          return;
        }
        // The kept stop's own notice takes over from one about kept idle time.
        st_.kept_work_unsaved = false;
        st_.kept_work_told = false;
        keep_stop(kept_work_range(end), "Stop:");
      } else {
        note_kept_work(true, true);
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
  st_.today_secs = today_total();
  st_.local_day = local_day_key(session_now(), zone());
  emit_tick({non_negative(st_.today_secs), false, std::nullopt, false, 0});
}

bool TimerActor::close_work_range(const std::string& project_id, std::int64_t profile_id, util::UtcTime end) {
  const auto from = *st_.chunk_started_at;
  if (close_range_in_pieces(store_, {*st_.chunk_started_at, st_.slot_id, st_.chunk_is_continuation, *in_.activity},
                            project_id, profile_id, end))
    return true;
  if (*st_.chunk_started_at != from) {
    // The stored pieces belong to today's total now; the open part is what is left.
    st_.today_secs = today_total();
    st_.usage_checked_at.reset();
    st_.chunk_secs = 0;
    st_.last_saved_chunk_secs = 0;
  }
  return false;
}

}  // namespace tembrel::timer
