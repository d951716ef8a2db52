// The session's side of the idle prompt: what a pause and the member's decisions do to the
// running session, its chunk and its slots.
#include <algorithm>

#include "db/models/screenshot_discard.hpp"
#include "timer/actor.hpp"
#include "timer/idle_periods.hpp"
#include "timer/log_targets.hpp"
#include "util/log.hpp"
#include "util/runtime/notify.hpp"

namespace tembrel::timer {

void TimerActor::pause_work(util::UtcTime at, IdlePause why) {
  st_.running = false;
  in_.handle.running->store(false);
  // The input gathered across a sleep is not the member's work.
  if (why == IdlePause::Sleep) in_.activity->reset_pending.store(true);
  in_.activity->tracking.store(false);
  (void)take_open_slot();
  save_work_up_to(at);
  if (why == IdlePause::Idle)
    db::models::discard_screenshots_since(*in_.pool, st_.profile_id, datetime_to_rfc3339_secs(at), kActorTarget);
  st_.last_activity_at.reset();
  st_.last_activity_second = 0;
  const std::int64_t worked = st_.chunk_started_at ? whole_secs_between(*st_.chunk_started_at, at) : 0;
  emit_tick({non_negative(st_.today_secs) + non_negative(worked), false, std::nullopt, false, 0});
}

void TimerActor::save_work_up_to(util::UtcTime end) {
  if (!st_.slot_id || !st_.chunk_started_at) return;
  const auto worked = whole_secs_between(*st_.chunk_started_at, end);
  if (st_.last_saved_chunk_secs <= worked) return;
  // Refused, the row stays as it is: a Stop at the prompt closes it at `end` all the same.
  if (save_slot_progress(store_, *in_.activity, *st_.slot_id, *st_.chunk_started_at,
                         std::max(end, *st_.chunk_started_at)))
    st_.last_saved_chunk_secs = worked;
}

void TimerActor::count_idle_as_work(util::UtcTime now) {
  st_.last_activity_at = now;
  st_.last_activity_second = in_.activity->last_activity_secs.load();
}

void TimerActor::keep_span_as_work(util::UtcTime now) {
  if (st_.slot_id) put_open_slot(*st_.slot_id);
  st_.running = true;
  in_.handle.running->store(true);
  // At once, not at the end of the pass: the samplers start with the session.
  publish_timer_active();
  in_.activity->tracking.store(true);
  st_.last_activity_at = now;
  st_.last_activity_second = in_.activity->last_activity_secs.load();
  st_.kept_idle_at = now;
  const auto chunk = st_.chunk_started_at ? whole_secs_between(*st_.chunk_started_at, now) : 0;
  // The kept time is work again: the open row takes it now (a longer chunk is caught up in
  // pieces by the next ticks); while the store refuses it the member is told.
  st_.kept_work_unsaved = true;
  st_.kept_work_told = false;
  if (chunk < CHUNK_SECS) {
    const bool saved = !(st_.slot_id && st_.chunk_started_at) ||
                       save_slot_progress(store_, *in_.activity, *st_.slot_id, *st_.chunk_started_at, now);
    if (saved) st_.last_saved_chunk_secs = chunk;
    note_kept_work(saved, saved);
  }
  emit_tick({non_negative(st_.today_secs) + non_negative(chunk), true, st_.project_id, false, 0});
}

bool TimerActor::end_work_before(std::optional<util::UtcTime> idle_start, util::UtcTime now, std::string_view what) {
  if (!idle_start) {
    st_.slot_id.reset();
    st_.chunk_started_at.reset();
    return false;
  }
  bool recorded = false;
  if (!settle_idle_span(*idle_start, now, &recorded)) keep_idle_span(*idle_start, now, what);
  return recorded;
}

bool TimerActor::settle_idle_span(util::UtcTime idle_start, util::UtcTime now, bool* recorded) {
  *recorded = false;
  if (st_.chunk_started_at && st_.project_id) {
    const auto chunk_len = whole_secs_between(*st_.chunk_started_at, idle_start);
    const auto closed = st_.slot_id;
    if (!finalize_slot(store_, st_.slot_id, *st_.project_id, *in_.activity, st_.profile_id, *st_.chunk_started_at,
                       idle_start, false))
      return false;
    st_.slot_id.reset();
    st_.chunk_started_at.reset();
    note_kept_work(true, true);
    *recorded = record_idle_period(closed, *in_.pool, st_.profile_id, chunk_len, idle_start, now);
  } else {
    st_.slot_id.reset();
    st_.chunk_started_at.reset();
  }
  st_.chunk_is_continuation = false;
  return true;
}

void TimerActor::on_resume_after_idle(const TimerCommand& cmd) {
  if (st_.running || !prompt_.pending()) {
    log::warn(kActorTarget, "[timer] ignoring ResumeAfterIdle (running={}, idle_window_opened={}, project_id={})",
              st_.running, prompt_.pending(),
              st_.project_id ? fmt::format("Some(\"{}\")", *st_.project_id) : std::string{"None"});
    return;
  }
  // Refused, the work before the span and the span are kept as a Stop's are, and the new session
  // starts all the same when its own write goes through; when that is refused too, the timer is
  // stopped.
  if (prompt_.discard(session_now())) in_.handle.sync_wake->notify_one();
  forget_session();
  set_project_cell(cmd.project_id);
  if (handle_start(cmd.project_id, st_.profile_id)) {
    in_.ui->restore_main_after_idle();
    return;
  }
  audit_transition(audit_event::START_TRACKING, AuditSource::IDLE);
}

}  // namespace tembrel::timer
