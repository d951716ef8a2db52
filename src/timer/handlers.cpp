// The start and stop handlers and the range closer of the timer actor.
#include <algorithm>

#include "shell/events.hpp"
#include "timer/actor.hpp"
#include "timer/idle_periods.hpp"
#include "timer/log_targets.hpp"
#include "timer/save_failure.hpp"
#include "db/models/time_slot.hpp"
#include "util/log.hpp"

namespace tembrel::timer {

std::optional<db::Error> TimerActor::handle_start(std::string project_id, std::int64_t profile_id) {
  if (st_.running) return std::nullopt;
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
      const auto network = network::current_network_snapshot();
      const auto s = truncate_to_whole_seconds(start);
      const auto f = SlotFigures::compute(s, s, timer::read_counters(*in_.activity));
      const auto slot = new_work_slot(project_id, profile_id, s, s, f, network);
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
  mark_tick(in_.clock->now_utc());
  emit_tick({non_negative(st_.today_secs), true, project_id, false, 0});
  return std::nullopt;
}

void TimerActor::handle_stop(bool keep_refused_end) {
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
      // A Stop before the first tick after a clock step or a suspend ends where that tick would
      // have ended the work, not across the step or the sleep.
      const auto end = work_end(in_.clock->now_utc());
      if (!close_work_range(*st_.project_id, st_.profile_id, end)) {
        if (!keep_refused_end) {
          log::error(kHandlersTarget,
                     "[timer] Stop: finalize failed (DB write error) — keeping session active for retry; not "
                     "reporting stopped");
          put_open_slot(st_.slot_id);
          return;
        }
        keep_stop(kept_work_range(end), "Stop:");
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
  st_.today_secs = today_tracked_secs(store_, st_.profile_id) + kept_unsaved_secs();
  st_.local_day = local_day_key(in_.clock->now_utc());
  emit_tick({non_negative(st_.today_secs), false, std::nullopt, false, 0});
}

namespace {

void clear_activity(timer::ActivityRecord& a) {
  timer::take_counters(a);
  a.any_input.store(false);
  a.keyboard_input.store(false);
  a.mouse_input.store(false);
}

}  // namespace

bool TimerActor::close_work_range(const std::string& project_id, std::int64_t profile_id, util::UtcTime end) {
  const auto from = *st_.chunk_started_at;
  if (close_range({*st_.chunk_started_at, st_.slot_id, st_.chunk_is_continuation, *in_.activity}, project_id,
                  profile_id, end))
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

bool TimerActor::close_range(OpenRange r, const std::string& project_id, std::int64_t profile_id,
                             util::UtcTime end) {
  store_.last_failure.reset();
  for (;;) {
    const auto piece_start = r.start;
    const auto window_end = piece_start + std::chrono::seconds{CHUNK_SECS};
    auto piece_end = window_end < end ? window_end : end;
    // No piece spans local midnight, so that each row lies on the day it is dated by: a range
    // the day rollover could not cut (the store refused it) is cut here.
    if (local_day_key(piece_start) != local_day_key(piece_end - std::chrono::nanoseconds{1})) {
      if (const auto midnight = midnight_utc_of(piece_end); piece_start < midnight && midnight < piece_end)
        piece_end = midnight;
    }
    if (!r.continuation) {
      if (!finalize_slot(store_, r.slot_id, project_id, r.activity, profile_id, piece_start, piece_end, false))
        return false;
    } else {
      auto id = insert_work_slot(store_, project_id, r.activity, network::current_network_snapshot(), profile_id,
                                 piece_start, piece_end);
      if (!id) {
        log::error(kActorTarget, "[timer] carried-over window {} → {} could not be stored",
                   datetime_to_rfc3339_secs(piece_start), datetime_to_rfc3339_secs(piece_end));
        return false;
      }
      mark_carried_over(store_, *id);
    }
    r.slot_id.reset();
    r.start = piece_end;
    r.continuation = true;
    if (!(piece_end < end)) return true;
    log::info(kActorTarget, "[timer] range exceeds the chunk window — continuing at {}",
              datetime_to_rfc3339_secs(piece_end));
    clear_activity(r.activity);
  }
}

KeptStop TimerActor::kept_work_range(util::UtcTime end) const {
  KeptStop k;
  k.project_id = *st_.project_id;
  k.profile_id = st_.profile_id;
  k.start = *st_.chunk_started_at;
  k.slot_id = st_.slot_id;
  k.continuation = st_.chunk_is_continuation;
  k.end = end;
  k.activity = std::make_shared<timer::ActivityRecord>();
  const auto a = timer::read_counters(*in_.activity);
  k.activity->active_seconds = a.active;
  k.activity->keyboard_active_seconds = a.keyboard;
  k.activity->mouse_active_seconds = a.mouse;
  k.activity->total_seconds = a.total;
  return k;
}

void TimerActor::keep_stop(KeptStop k, std::string_view what) {
  log::error(kHandlersTarget,
             "[timer] {} finalize failed (DB write error) — stopped at {}; the time is kept and stored once the "
             "database takes it",
             what, datetime_to_rfc3339_secs(k.end));
  st_.kept_stop = std::move(k);
  const auto why = store_.last_failure.value_or(db::Error::other("the write was refused"));
  shell::JsonValue payload = shell::JsonValue::object();
  payload["message"] = unsaved_time_message(why);
  in_.ui->emit_to_main(shell::events::kTrackedTimeUnsaved, payload);
}

std::int64_t TimerActor::kept_unsaved_secs() {
  if (!st_.kept_stop || st_.kept_stop->is_break || st_.kept_stop->range_stored) return 0;
  const auto& k = *st_.kept_stop;
  // Only what belongs to today: the range by the day it starts on, the row by its own.
  const auto today = local_date_text(in_.clock->now_utc());
  std::int64_t secs = local_date_text(k.start) == today ? whole_secs_between(k.start, k.end) : 0;
  if (k.slot_id) {
    if (auto saved = saved_slot(*in_.pool, *k.slot_id); saved && saved->local_date == today)
      secs -= saved->duration_secs;
  }
  return secs;
}

bool TimerActor::store_kept_stop() {
  if (!st_.kept_stop) return true;
  auto& k = *st_.kept_stop;
  // The clean-up of empty stubs may have taken a row meanwhile: the range then gets a row of its
  // own, and the idle span the profile's latest. A row that cannot be looked up is left to the
  // write.
  const auto gone = [&](std::optional<std::int64_t>& id) {
    if (!id) return;
    if (auto exists = db::models::slot_exists(*in_.pool, *id); exists && !*exists) id.reset();
  };
  if (!k.range_stored) {
    gone(k.slot_id);
    const bool had_row = k.slot_id.has_value();
    const bool stored =
        k.is_break ? finalize_slot(store_, k.slot_id, k.project_id, *k.activity, k.profile_id, k.start, k.end, true)
                   : close_range({k.start, k.slot_id, k.continuation, *k.activity}, k.project_id, k.profile_id, k.end);
    if (!stored) return false;
    k.range_stored = true;
    if (k.idle && !had_row) k.idle->slot.reset();
  }
  if (k.idle) {
    gone(k.idle->slot);
    std::optional<db::Error> refused;
    (void)record_idle_period(k.idle->slot, *in_.pool, k.profile_id, k.idle->slot ? k.idle->chunk_secs : 0,
                             k.idle->start, k.idle->end, &refused);
    if (refused) {
      store_.last_failure = std::move(refused);
      return false;
    }
  }
  log::info(kHandlersTarget, "[timer] the stopped session is stored up to {}", datetime_to_rfc3339_secs(k.end));
  st_.kept_stop.reset();
  in_.ui->emit_to_main(shell::events::kTrackedTimeSaved, nullptr);
  in_.handle.sync_wake->notify_one();
  if (!st_.running && !st_.on_break && !st_.idle_window_opened) {
    st_.today_secs = today_total();
    emit_tick({non_negative(st_.today_secs), false, std::nullopt, false, 0});
  }
  return true;
}

}  // namespace tembrel::timer
