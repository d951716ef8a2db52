// The timer actor's breaks: the Break message, the tick while on a break, and its end.
#include <algorithm>

#include "timer/actor.hpp"
#include "timer/log_targets.hpp"
#include "util/local_time.hpp"
#include "util/log.hpp"
#include "util/runtime/notify.hpp"

namespace tembrel::timer {

void TimerActor::on_break_message() {
  if (!st_.running || st_.on_break) return;
  const auto break_time = session_now();
  const auto project = st_.project_id;
  (void)take_open_slot();
  // The work ends with range closing: a chunk that ran past its ten minutes (a kept idle span
  // still being caught up) is stored as ten-minute pieces, never as one longer slot. Right
  // after a clock step or a sleep it ends where the tick would have ended it.
  if (st_.chunk_started_at && project) {
    if (!close_work_range(*project, st_.profile_id, work_end(break_time))) {
      log::error(kActorTarget, "[timer] Break: WORK finalize failed \u2014 staying in WORK, not entering break");
      put_open_slot(st_.slot_id);
      return;
    }
    note_kept_work(true, true);
  }
  st_.running = false;
  st_.idle_window_opened = false;
  st_.idle_ui_visible = false;
  st_.idle_started_at.reset();
  in_.handle.running->store(false);
  in_.activity->tracking.store(false);
  in_.ui->hide_idle_window();
  in_.ui->restore_main_after_idle();
  st_.chunk_started_at.reset();
  st_.chunk_is_continuation = false;
  st_.slot_id.reset();
  forget_session();
  st_.today_secs = today_total();
  st_.local_day = local_day_key(break_time, zone());

  std::optional<std::int64_t> break_slot;
  if (project) break_slot = insert_break_stub(store_, *project, st_.profile_id, break_time);
  if (!break_slot) {
    log::error(kActorTarget,
               "[timer] Break: BREAK stub insert failed \u2014 not entering break (WORK already finalized); reporting "
               "stopped");
    flush_app_usage_and_wait();
    in_.handle.sync_wake->notify_one();
    emit_tick({non_negative(st_.today_secs), false, std::nullopt, false, 0});
    return;
  }
  st_.break_slot_id = *break_slot;
  st_.on_break = true;
  in_.handle.on_break->store(true);
  st_.break_started_at = break_time;
  st_.break_chunk_started_at = break_time;
  st_.break_elapsed_secs = 0;
  st_.break_project_id = project;
  audit_transition(audit_event::STOP_TRACKING, AuditSource::BREAK);
  audit_transition(audit_event::BREAK_START, AuditSource::USER);
  flush_app_usage_and_wait();
  in_.handle.sync_wake->notify_one();
  const auto duration = in_.settings->get().break_duration_secs;
  emit_tick({non_negative(st_.today_secs), false, project, true, duration});
}

void TimerActor::end_break(std::string_view what) {
  const auto now = session_now();
  if (st_.break_chunk_started_at && st_.break_project_id &&
      !finalize_slot(store_, st_.break_slot_id, *st_.break_project_id, *in_.activity, st_.profile_id,
                     *st_.break_chunk_started_at, now, true)) {
    KeptStop k;
    k.project_id = *st_.break_project_id;
    k.profile_id = st_.profile_id;
    k.is_break = true;
    k.start = *st_.break_chunk_started_at;
    k.slot_id = st_.break_slot_id;
    k.end = now;
    k.activity = std::make_shared<timer::ActivityRecord>();
    keep_stop(std::move(k), what);
  }
  st_.break_started_at.reset();
  st_.break_chunk_started_at.reset();
  st_.break_slot_id.reset();
  st_.on_break = false;
  in_.handle.on_break->store(false);
  st_.break_elapsed_secs = 0;
  st_.break_project_id.reset();
  st_.today_secs = today_total();
  st_.local_day = local_day_key(now, zone());
}

void TimerActor::break_tick(const TickTime& t) {
  const auto now = t.now;
  const auto gap = t.real_elapsed;
  if (gap > OVERNIGHT_GAP_SECS) {
    log::info(kActorTarget, "[timer] abandoned break sleep gap ({}s > {}s) \u2014 excluding from break", gap,
              OVERNIGHT_GAP_SECS);
    const auto shift = std::chrono::seconds{gap};
    if (st_.break_started_at) *st_.break_started_at += shift;
    if (st_.break_chunk_started_at) *st_.break_chunk_started_at += shift;
  } else if (gap >= SLEEP_GAP_SECS) {
    log::info(kActorTarget, "[timer] sleep during break ({}s) \u2014 counted toward break", gap);
  }
  if (st_.break_started_at) st_.break_elapsed_secs = whole_secs_between(*st_.break_started_at, now);

  const auto key = local_day_key(now, zone());
  if (key != st_.local_day) {
    bool advance = true;
    if (st_.break_chunk_started_at && st_.break_project_id) {
      const auto midnight = midnight_utc_of(now, zone());
      if (*st_.break_chunk_started_at < midnight) {
        if (!finalize_slot(store_, st_.break_slot_id, *st_.break_project_id, *in_.activity, st_.profile_id,
                           *st_.break_chunk_started_at, midnight, true)) {
          log::error(kActorTarget,
                     "[timer] break day rollover: closing the old-day BREAK failed \u2014 keeping the open slot, "
                     "retrying next tick");
          advance = false;
        } else {
          st_.break_slot_id = insert_break_stub(store_, *st_.break_project_id, st_.profile_id, midnight);
          if (!st_.break_slot_id)
            log::error(kActorTarget,
                       "[timer] break day rollover: new-day BREAK stub insert failed \u2014 today's half will be "
                       "persisted by the fallback INSERT when the break ends");
          st_.break_chunk_started_at = midnight;
        }
      }
    }
    if (advance) {
      st_.local_day = key;
      st_.today_secs = today_total();
      audit_transition(audit_event::DAY_ROLLOVER, AuditSource::SYSTEM);
    }
  }

  const auto duration = static_cast<std::int64_t>(
      std::min<std::uint64_t>(in_.settings->get().break_duration_secs, static_cast<std::uint64_t>(INT64_MAX)));
  if (st_.break_started_at && whole_secs_between(*st_.break_started_at, now) >= duration) {
    end_break("break auto-end: BREAK");
    audit_transition(audit_event::BREAK_END, AuditSource::SYSTEM);
    in_.ui->show_notice("Break is over \u2014 tracking stopped");
    in_.handle.sync_wake->notify_one();
    emit_tick({non_negative(st_.today_secs), false, std::nullopt, false, 0});
    return;
  }
  const auto remaining = st_.break_started_at ? std::max<std::int64_t>(duration - st_.break_elapsed_secs, 0) : 0;
  emit_tick({non_negative(st_.today_secs), false, st_.break_project_id, true, non_negative(remaining)});
}

}  // namespace tembrel::timer
