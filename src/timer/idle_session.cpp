// The timer actor's idle handling: the idle check of the running tick, the idle and sleep
// pauses, the tick while a decision is pending, the idle window's presentation and tear-down,
// and the member's decisions.
#include <algorithm>

#include "db/models/screenshot_discard.hpp"
#include "shell/events.hpp"
#include "timer/actor.hpp"
#include "timer/idle_periods.hpp"
#include "timer/log_targets.hpp"
#include "util/log.hpp"
#include "util/runtime/notify.hpp"

namespace tembrel::timer {
namespace {

std::string_view fault_word(std::uint64_t stage) {
  if (stage == 1) return "loading_stalled";
  if (stage == 2) return "page_never_confirmed";
  return "never_loaded";
}

std::string_view page_load_word(std::uint64_t stage) {
  if (stage == 1) return "started";
  if (stage == 2) return "finished";
  return "never";
}

bool discard_only(IdleReason r) { return r == IdleReason::AUTO_DISCARDED || r == IdleReason::SLEEP_PAUSED; }

}  // namespace

std::int64_t TimerActor::secs_since(const std::optional<util::UtcTime>& t, util::UtcTime now) const {
  if (!t) return 0;
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now - *t).count());
}

db::models::KeepIdleMode TimerActor::keep_idle_mode() const {
  return st_.settings_snapshot ? st_.settings_snapshot->keep_idle_mode : in_.settings->get().keep_idle_mode;
}

void TimerActor::emit_idle_update(std::int64_t idle) {
  shell::JsonValue payload = shell::JsonValue::object();
  payload["idle_secs"] = non_negative(idle);
  payload["reason"] = std::string(reason_name(st_.idle_reason));
  in_.ui->emit_to_all(shell::events::kTimerIdleUpdate, payload);
}

// ---- the idle check and the pauses ------------------------------------------------------------

bool TimerActor::idle_check(util::UtcTime now, std::optional<std::int64_t> os_idle) {
  const auto threshold = static_cast<std::int64_t>(st_.settings_snapshot->idle_timeout_seconds);
  const auto listener_idle = secs_since(st_.last_activity_at, now);
  const auto idle = idle_seconds(listener_idle, threshold, os_idle, st_.hold_off);
  if (idle < threshold) {
    st_.always_keep_reported = false;
    return false;
  }
  if (st_.idle_window_opened) return false;
  const auto active = in_.activity->active_seconds.load();
  const auto mode = st_.settings_snapshot->keep_idle_mode;
  if (mode == db::models::KeepIdleMode::ALWAYS && active > 0) {
    st_.last_activity_at = now;
    st_.last_activity_second = in_.activity->last_activity_secs.load();
    if (!st_.always_keep_reported) {
      log::info(kActorTarget, "[timer] idle: {}s \u2014 mode=ALWAYS, keeping time", idle);
      audit_idle_detected(non_negative(threshold), non_negative(idle), "ALWAYS", active);
      in_.ui->show_notice("Your organization keeps idle time as work");
      in_.activity->always_kept_count.fetch_add(1);
      st_.always_keep_reported = true;
    }
    return false;
  }
  idle_pause(threshold, idle, active);
  return true;
}

void TimerActor::idle_pause(std::int64_t threshold, std::int64_t idle, std::uint32_t active) {
  const auto mode = st_.settings_snapshot->keep_idle_mode;
  log::info(kActorTarget, "[timer] idle: {}s \u2014 mode={} active_seconds={}, pausing", idle,
            db::models::audit_word(mode), active);
  audit_idle_detected(non_negative(threshold), non_negative(idle), db::models::stored_word(mode), active);
  st_.running = false;
  st_.idle_window_opened = true;
  st_.idle_reason = mode == db::models::KeepIdleMode::ALWAYS  ? IdleReason::AUTO_KEPT
                    : mode == db::models::KeepIdleMode::NEVER ? IdleReason::AUTO_DISCARDED
                                                              : IdleReason::PROMPT;
  in_.handle.running->store(false);
  in_.activity->tracking.store(false);
  (void)take_open_slot();
  // The chunk stays open until the decision; the span starts at the last activity.
  st_.idle_started_at = st_.last_activity_at;
  if (st_.idle_started_at) {
    save_work_up_to(*st_.idle_started_at);
    db::models::discard_screenshots_since(*in_.pool, st_.profile_id, datetime_to_rfc3339_secs(*st_.idle_started_at),
                                          kActorTarget);
  }
  st_.idle_ui_visible = false;
  st_.reactivation_mark = in_.activity->last_activity_secs.load();
  st_.last_activity_at.reset();
  st_.last_activity_second = 0;
  const auto worked = (st_.chunk_started_at && st_.idle_started_at)
                          ? whole_secs_between(*st_.chunk_started_at, *st_.idle_started_at)
                          : 0;
  emit_tick({non_negative(st_.today_secs) + non_negative(worked), false, std::nullopt, false, 0});
}

void TimerActor::sleep_gap(util::UtcTime now, std::int64_t real_elapsed, util::UtcTime previous_tick) {
  const bool is_overnight = real_elapsed > OVERNIGHT_GAP_SECS;
  if (st_.settings_snapshot && !st_.settings_snapshot->idle_detection_enabled)
    log::warn(kActorTarget,
              "[timer] sleep gap ({}s, is_overnight={}) \u2014 pausing timer despite idle_detection=false (sleep is "
              "never WORK)",
              real_elapsed, is_overnight);
  const auto mode_word = db::models::audit_word(keep_idle_mode());
  if (st_.running || !st_.idle_window_opened) {
    const auto active = in_.activity->active_seconds.load();
    log::warn(kActorTarget, "[timer] sleep gap detected: real_elapsed={}s is_overnight={} keep_idle_mode={} active_seconds={}",
              real_elapsed, is_overnight, mode_word, active);
    audit_sleep_detected(real_elapsed);
    const auto pause = st_.last_activity_at.value_or(previous_tick);
    const std::int64_t session_secs = st_.chunk_started_at ? whole_secs_between(*st_.chunk_started_at, pause) : 0;
    log::warn(kActorTarget,
              "[timer] short sleep ({}s) \u2014 pausing at pre-sleep boundary keep_idle_mode={} active_seconds={} "
              "session_secs_at_pause={}",
              real_elapsed, mode_word, active, session_secs);
    st_.running = false;
    st_.idle_window_opened = true;
    st_.idle_reason = IdleReason::SLEEP_PAUSED;
    in_.handle.running->store(false);
    // The input gathered across the gap is not the member's work.
    in_.activity->reset_pending.store(true);
    in_.activity->tracking.store(false);
    (void)take_open_slot();
    save_work_up_to(pause);
    st_.idle_started_at = pause;
    st_.idle_ui_visible = false;
    st_.reactivation_mark = in_.activity->last_activity_secs.load();
    st_.last_activity_at.reset();
    st_.last_activity_second = 0;
    emit_tick({non_negative(st_.today_secs) + non_negative(session_secs), false, std::nullopt, false, 0});
    return;
  }
  const auto idle = st_.idle_started_at ? secs_since(st_.idle_started_at, now) : real_elapsed;
  if (st_.idle_ui_visible) {
    log::info(kActorTarget, "[timer] sleep/wake with idle window open: updating idle_secs={}", idle);
    emit_idle_update(idle);
    return;
  }
  log::info(kActorTarget, "[timer] sleep/wake with idle pending: showing idle window keep_idle_mode={} idle_secs={}",
            mode_word, idle);
  st_.idle_reason = IdleReason::SLEEP_PAUSED;
  if (!present_idle_window(now, idle))
    log::warn(kActorTarget, "[timer] idle window deferred on sleep/wake \u2014 re-presenting on next user activity");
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

// ---- while a decision is pending ----------------------------------------------------------------

bool TimerActor::present_idle_window(util::UtcTime now, std::int64_t idle) {
  if (!open_idle_window(*in_.ui, *in_.handle.idle_window_state, non_negative(idle), st_.idle_reason)) return false;
  st_.idle_ui_visible = true;
  in_.activity->idle_windows_presented.fetch_add(1);
  st_.idle_window_confirmed = false;
  st_.window_created_at = now;
  return true;
}

void TimerActor::tear_down_idle_window() {
  in_.ui->emit_idle_active(false);
  if (in_.ui->idle_window_exists()) {
    // Raised first, so the window's destroyed event is not taken for the member's close.
    auto& state = *in_.handle.idle_window_state;
    state.dismiss_up_to(state.generation.load());
    in_.ui->close_idle_window();
  }
  in_.ui->restore_main_after_idle();
  st_.idle_ui_visible = false;
  st_.window_created_at.reset();
  st_.reactivation_mark = in_.activity->last_activity_secs.load();
}

void TimerActor::idle_prompt_tick(util::UtcTime now) {
  st_.hold_off.active = false;
  const auto idle = secs_since(st_.idle_started_at, now);
  if (st_.idle_ui_visible) {
    if (st_.window_created_at) {
      const auto since = secs_since(st_.window_created_at, now);
      const auto stage = in_.handle.idle_window_state->current_stage();
      if (since >= CONFIRM_DEADLINE_SECS && !st_.idle_window_confirmed &&
          (stage == 0 || since >= CONFIRM_DEADLINE_LOADED_SECS)) {
        log::error(kActorTarget,
                   "[timer] idle window not confirmed within {}s (fault={}, page_load={}) \u2014 tearing down; will "
                   "re-present on user activity",
                   since, fault_word(stage), page_load_word(stage));
        if (st_.confirm_reports_sent < CONFIRM_REPORT_LIMIT) {
          ++st_.confirm_reports_sent;
          in_.ui->report_warning(
              idle_confirm_report_text(st_.idle_reason, fault_word(stage), page_load_word(stage), since));
        }
        tear_down_idle_window();
        return;
      }
    }
    emit_idle_update(idle);
    return;
  }
  // Any new stamp is the member's return: after the clock was set back it is a smaller one.
  if (in_.activity->last_activity_secs.load() == st_.reactivation_mark) return;
  log::info(kActorTarget, "[timer] user returned \u2014 opening idle window keep_idle_mode={} reason={} idle_secs={}",
            db::models::audit_word(keep_idle_mode()), reason_log_word(st_.idle_reason), idle);
  if (!present_idle_window(now, idle)) {
    log::warn(kActorTarget, "[timer] idle window deferred \u2014 retrying on next tick");
    return;
  }
  st_.prompt_shown_at = now;
  audit_transition(audit_event::IDLE_WAKE, AuditSource::IDLE);
}

void TimerActor::ask_again_after_refusal() {
  // The decision command has already hidden the window: without this the prompt would count as
  // shown, never be presented again, and Start would stay refused until a Stop.
  if (!st_.idle_window_opened || st_.running) return;
  tear_down_idle_window();
}

// ---- decisions --------------------------------------------------------------------------------

void TimerActor::on_keep_idle_time() {
  if (discard_only(st_.idle_reason)) {
    log::warn(kActorTarget,
              "[timer] rejecting KeepIdleTime \u2014 idle reason {} is discard-only (idle/sleep must never become WORK)",
              reason_log_word(st_.idle_reason));
    ask_again_after_refusal();
    return;
  }
  if (st_.running || !st_.idle_window_opened) return;
  const auto now = session_now();
  in_.ui->restore_main_after_idle();
  if (st_.slot_id) put_open_slot(*st_.slot_id);
  st_.running = true;
  st_.idle_window_opened = false;
  st_.idle_ui_visible = false;
  in_.handle.running->store(true);
  // At once, not at the end of the pass: the samplers start with the session.
  publish_timer_active();
  in_.activity->tracking.store(true);
  st_.last_activity_at = now;
  st_.last_activity_second = in_.activity->last_activity_secs.load();
  audit_idle_answer(IdleAnswer::KEEP, non_negative(secs_since(st_.idle_started_at, now)),
                    secs_since(st_.prompt_shown_at, now));
  audit_transition(audit_event::START_TRACKING, AuditSource::IDLE);
  st_.prompt_shown_at.reset();
  st_.kept_idle_at = now;
  in_.ui->show_notice("Idle time has been kept as work time");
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

bool TimerActor::settle_idle_span(util::UtcTime now, bool* recorded) {
  if (recorded) *recorded = false;
  if (st_.chunk_started_at && st_.project_id) {
    const auto chunk_len = whole_secs_between(*st_.chunk_started_at, *st_.idle_started_at);
    const auto closed = st_.slot_id;
    if (!finalize_slot(store_, st_.slot_id, *st_.project_id, *in_.activity, st_.profile_id, *st_.chunk_started_at,
                       *st_.idle_started_at, false))
      return false;
    st_.slot_id.reset();
    st_.chunk_started_at.reset();
    note_kept_work(true, true);
    const bool r = record_idle_period(closed, *in_.pool, st_.profile_id, chunk_len, *st_.idle_started_at, now);
    if (recorded) *recorded = r;
  } else {
    st_.slot_id.reset();
    st_.chunk_started_at.reset();
  }
  st_.chunk_is_continuation = false;
  return true;
}

void TimerActor::on_resume_after_idle(const TimerCommand& cmd) {
  if (st_.running || !st_.idle_window_opened) {
    log::warn(kActorTarget, "[timer] ignoring ResumeAfterIdle (running={}, idle_window_opened={}, project_id={})",
              st_.running, st_.idle_window_opened,
              st_.project_id ? fmt::format("Some(\"{}\")", *st_.project_id) : std::string{"None"});
    return;
  }
  const auto now = session_now();
  if (st_.idle_started_at) {
    bool recorded = false;
    // Refused, the decision stands as a Stop's does: the work before the span and the span are
    // kept and stored once the store takes them.
    if (!settle_idle_span(now, &recorded))
      keep_idle_span(now, "ResumeAfterIdle: pre-idle WORK");
    else if (recorded)
      in_.handle.sync_wake->notify_one();
  } else {
    st_.slot_id.reset();
    st_.chunk_started_at.reset();
  }
  forget_session();
  audit_idle_answer(IdleAnswer::DISCARD, non_negative(secs_since(st_.idle_started_at, now)),
                    secs_since(st_.prompt_shown_at, now));
  st_.prompt_shown_at.reset();
  // The span is settled: should the new session fail to start, the timer is stopped rather than
  // left waiting for a decision about nothing.
  st_.idle_window_opened = false;
  st_.idle_ui_visible = false;
  st_.idle_started_at.reset();
  set_project_cell(cmd.project_id);
  if (!store_kept_stop()) {
    // No new session while the time before it waits for the store, as for a Start.
    log::error(kActorTarget, "[timer] ResumeAfterIdle: the session before is not stored yet — timer NOT started");
    in_.ui->hide_idle_window();
    in_.ui->restore_main_after_idle();
    st_.today_secs = today_total() + kept_unsaved_secs();
    emit_tick({non_negative(st_.today_secs), false, std::nullopt, false, 0});
  } else {
    handle_start(cmd.project_id, st_.profile_id);
  }
  audit_transition(audit_event::START_TRACKING, AuditSource::IDLE);
}

void TimerActor::on_idle_window_ready() {
  if (st_.idle_window_opened && st_.idle_ui_visible) {
    if (st_.idle_window_confirmed)
      log::debug(kActorTarget, "[timer] idle window ready (repeat)");
    else
      log::info(kActorTarget, "[timer] idle window confirmed ready");
    st_.idle_window_confirmed = true;
    return;
  }
  log::warn(kActorTarget, "[timer] ignoring IdleWindowReady (idle_window_opened={}, idle_ui_visible={})",
            st_.idle_window_opened, st_.idle_ui_visible);
}

}  // namespace tembrel::timer
