// The session's side of a break: the Break message ends the work and begins the break, every
// tick while it runs is handed to it, and its end leaves the timer stopped.
#include <algorithm>

#include "timer/actor.hpp"
#include "timer/log_targets.hpp"
#include "util/local_time.hpp"
#include "util/log.hpp"
#include "util/runtime/notify.hpp"

namespace tembrel::timer {

void TimerActor::on_break_message() {
  if (!st_.running || break_.on()) return;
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
  (void)prompt_.end();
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

  if (!project || !break_.begin(*project, st_.profile_id, break_time)) {
    log::error(kActorTarget,
               "[timer] Break: BREAK stub insert failed \u2014 not entering break (WORK already finalized); reporting "
               "stopped");
    flush_app_usage_and_wait();
    in_.handle.sync_wake->notify_one();
    emit_tick({non_negative(st_.today_secs), false, std::nullopt, false, 0});
    return;
  }
  audit_transition(audit_event::STOP_TRACKING, AuditSource::BREAK);
  audit_transition(audit_event::BREAK_START, AuditSource::USER);
  flush_app_usage_and_wait();
  in_.handle.sync_wake->notify_one();
  const auto duration = in_.settings->get().break_duration_secs;
  emit_tick({non_negative(st_.today_secs), false, project, true, duration});
}

void TimerActor::end_break(std::string_view what) {
  const auto now = session_now();
  if (auto kept = break_.end(now, st_.profile_id)) keep_stop(std::move(*kept), what);
  st_.today_secs = today_total();
  st_.local_day = local_day_key(now, zone());
}

void TimerActor::break_tick(util::UtcTime now, std::int64_t gap) {
  break_.pass(now, gap);
  if (const auto key = local_day_key(now, zone());
      key != st_.local_day && break_.split_at_midnight(now, zone(), st_.profile_id)) {
    st_.local_day = key;
    st_.today_secs = today_total();
    audit_transition(audit_event::DAY_ROLLOVER, AuditSource::SYSTEM);
  }
  const auto duration = static_cast<std::int64_t>(
      std::min<std::uint64_t>(in_.settings->get().break_duration_secs, static_cast<std::uint64_t>(INT64_MAX)));
  if (break_.used_up(now, duration)) {
    end_break("break auto-end: BREAK");
    audit_transition(audit_event::BREAK_END, AuditSource::SYSTEM);
    in_.ui->show_notice("Break is over \u2014 tracking stopped");
    in_.handle.sync_wake->notify_one();
    emit_tick({non_negative(st_.today_secs), false, std::nullopt, false, 0});
    return;
  }
  emit_tick({non_negative(st_.today_secs), false, break_.project(), true, break_.remaining(duration)});
}

}  // namespace tembrel::timer
