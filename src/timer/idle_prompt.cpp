#include "timer/idle_prompt.hpp"

#include <algorithm>
#include <chrono>

#include "shell/events.hpp"
#include "timer/audit.hpp"
#include "timer/log_targets.hpp"
#include "timer/tick_gaps.hpp"
#include "timer/tick_payload.hpp"
#include "util/log.hpp"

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

std::int64_t secs_since(const std::optional<util::UtcTime>& t, util::UtcTime now) {
  if (!t) return 0;
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now - *t).count());
}

IdleReason pause_reason(db::models::KeepIdleMode mode) {
  if (mode == db::models::KeepIdleMode::ALWAYS) return IdleReason::AUTO_KEPT;
  if (mode == db::models::KeepIdleMode::NEVER) return IdleReason::AUTO_DISCARDED;
  return IdleReason::PROMPT;
}

}  // namespace

IdlePrompt::IdlePrompt(std::shared_ptr<TimerUi> ui, std::shared_ptr<IdleWindowLoadState> window,
                       std::shared_ptr<ActivityRecord> activity, IdleSession& session)
    : ui_(std::move(ui)), window_(std::move(window)), activity_(std::move(activity)), session_(session) {}

void IdlePrompt::emit_idle_update(std::int64_t idle) {
  shell::JsonValue payload = shell::JsonValue::object();
  payload["idle_secs"] = non_negative(idle);
  payload["reason"] = std::string(reason_name(st_.idle_reason));
  ui_->emit_to_all(shell::events::kTimerIdleUpdate, payload);
}

// ---- the idle check and the pauses ------------------------------------------------------------

bool IdlePrompt::check(util::UtcTime now, util::UtcTime last_activity, std::optional<std::int64_t> os_idle,
                       const db::models::TrackingSettings& settings) {
  const auto threshold = static_cast<std::int64_t>(settings.idle_timeout_seconds);
  const auto listener_idle = secs_since(last_activity, now);
  const auto idle = idle_seconds(listener_idle, threshold, os_idle, st_.hold_off);
  if (idle < threshold) {
    st_.always_keep_reported = false;
    return false;
  }
  if (st_.idle_window_opened) return false;
  const auto active = activity_->active_seconds.load();
  const auto mode = settings.keep_idle_mode;
  if (mode == db::models::KeepIdleMode::ALWAYS && active > 0) {
    session_.count_idle_as_work(now);
    if (!st_.always_keep_reported) {
      log::info(kActorTarget, "[timer] idle: {}s \u2014 mode=ALWAYS, keeping time", idle);
      audit_idle_detected(non_negative(threshold), non_negative(idle), "ALWAYS", active);
      ui_->show_notice("Your organization keeps idle time as work");
      activity_->always_kept_count.fetch_add(1);
      st_.always_keep_reported = true;
    }
    return false;
  }
  log::info(kActorTarget, "[timer] idle: {}s \u2014 mode={} active_seconds={}, pausing", idle,
            db::models::audit_word(mode), active);
  audit_idle_detected(non_negative(threshold), non_negative(idle), db::models::stored_word(mode), active);
  // The chunk stays open until the decision; the span starts at the last activity.
  pause(last_activity, pause_reason(mode), IdlePause::Idle);
  return true;
}

void IdlePrompt::pause(util::UtcTime at, IdleReason reason, IdlePause why) {
  st_.idle_window_opened = true;
  st_.idle_reason = reason;
  st_.idle_started_at = at;
  session_.pause_work(at, why);
  st_.idle_ui_visible = false;
  st_.reactivation_mark = activity_->last_activity_secs.load();
}

void IdlePrompt::sleep_gap(util::UtcTime now, std::int64_t real_elapsed, SleepPause pause_at,
                           const db::models::TrackingSettings& settings) {
  const bool is_overnight = real_elapsed > OVERNIGHT_GAP_SECS;
  if (!settings.idle_detection_enabled)
    log::warn(kActorTarget,
              "[timer] sleep gap ({}s, is_overnight={}) \u2014 pausing timer despite idle_detection=false (sleep is "
              "never WORK)",
              real_elapsed, is_overnight);
  const auto mode_word = db::models::audit_word(settings.keep_idle_mode);
  if (!st_.idle_window_opened) {
    const auto active = activity_->active_seconds.load();
    log::warn(kActorTarget, "[timer] sleep gap detected: real_elapsed={}s is_overnight={} keep_idle_mode={} active_seconds={}",
              real_elapsed, is_overnight, mode_word, active);
    audit_sleep_detected(real_elapsed);
    log::warn(kActorTarget,
              "[timer] short sleep ({}s) \u2014 pausing at pre-sleep boundary keep_idle_mode={} active_seconds={} "
              "session_secs_at_pause={}",
              real_elapsed, mode_word, active, pause_at.worked_secs);
    pause(pause_at.at, IdleReason::SLEEP_PAUSED, IdlePause::Sleep);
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

// ---- while a decision is pending ----------------------------------------------------------------

bool IdlePrompt::present_idle_window(util::UtcTime now, std::int64_t idle) {
  if (!open_idle_window(*ui_, *window_, non_negative(idle), st_.idle_reason)) return false;
  st_.idle_ui_visible = true;
  activity_->idle_windows_presented.fetch_add(1);
  st_.idle_window_confirmed = false;
  st_.window_created_at = now;
  return true;
}

void IdlePrompt::tear_down_idle_window() {
  ui_->emit_idle_active(false);
  if (ui_->idle_window_exists()) {
    // Raised first, so the window's destroyed event is not taken for the member's close.
    window_->dismiss_up_to(window_->generation.load());
    ui_->close_idle_window();
  }
  ui_->restore_main_after_idle();
  st_.idle_ui_visible = false;
  st_.window_created_at.reset();
  st_.reactivation_mark = activity_->last_activity_secs.load();
}

void IdlePrompt::tick(util::UtcTime now, db::models::KeepIdleMode mode) {
  st_.hold_off.active = false;
  const auto idle = secs_since(st_.idle_started_at, now);
  if (st_.idle_ui_visible) {
    if (st_.window_created_at) {
      const auto since = secs_since(st_.window_created_at, now);
      const auto stage = window_->current_stage();
      if (since >= CONFIRM_DEADLINE_SECS && !st_.idle_window_confirmed &&
          (stage == 0 || since >= CONFIRM_DEADLINE_LOADED_SECS)) {
        log::error(kActorTarget,
                   "[timer] idle window not confirmed within {}s (fault={}, page_load={}) \u2014 tearing down; will "
                   "re-present on user activity",
                   since, fault_word(stage), page_load_word(stage));
        if (st_.confirm_reports_sent < CONFIRM_REPORT_LIMIT) {
          ++st_.confirm_reports_sent;
          ui_->report_warning(idle_confirm_report_text(st_.idle_reason, fault_word(stage), page_load_word(stage), since));
        }
        tear_down_idle_window();
        return;
      }
    }
    emit_idle_update(idle);
    return;
  }
  // Any new stamp is the member's return: after the clock was set back it is a smaller one.
  if (activity_->last_activity_secs.load() == st_.reactivation_mark) return;
  log::info(kActorTarget, "[timer] user returned \u2014 opening idle window keep_idle_mode={} reason={} idle_secs={}",
            db::models::audit_word(mode), reason_log_word(st_.idle_reason), idle);
  if (!present_idle_window(now, idle)) {
    log::warn(kActorTarget, "[timer] idle window deferred \u2014 retrying on next tick");
    return;
  }
  st_.prompt_shown_at = now;
  audit_transition(audit_event::IDLE_WAKE, AuditSource::IDLE);
}

// ---- decisions --------------------------------------------------------------------------------

bool IdlePrompt::keep_is_abandoned(util::UtcTime now) {
  if (!st_.idle_window_opened || !st_.idle_started_at) return false;
  const auto idle = secs_since(st_.idle_started_at, now);
  if (idle <= IDLE_RECOVERY_WINDOW_SECS) return false;
  log::warn(kActorTarget,
            "[timer] rejecting KeepIdleTime \u2014 abandoned session (idle {}s > {}s recovery window): idle that long "
            "can never become WORK; degrading to Stop",
            idle, IDLE_RECOVERY_WINDOW_SECS);
  ui_->show_notice("You were away for over an hour \u2014 that time cannot be kept as work, so the timer was stopped.");
  return true;
}

void IdlePrompt::keep(util::UtcTime now) {
  if (discard_only(st_.idle_reason)) {
    log::warn(kActorTarget,
              "[timer] rejecting KeepIdleTime \u2014 idle reason {} is discard-only (idle/sleep must never become WORK)",
              reason_log_word(st_.idle_reason));
    // The decision command has already hidden the window: without this the prompt would count
    // as shown, never be presented again, and Start would stay refused until a Stop.
    if (st_.idle_window_opened) tear_down_idle_window();
    return;
  }
  if (!st_.idle_window_opened) return;
  ui_->restore_main_after_idle();
  st_.idle_window_opened = false;
  st_.idle_ui_visible = false;
  audit_idle_answer(IdleAnswer::KEEP, non_negative(secs_since(st_.idle_started_at, now)),
                    secs_since(st_.prompt_shown_at, now));
  audit_transition(audit_event::START_TRACKING, AuditSource::IDLE);
  st_.prompt_shown_at.reset();
  ui_->show_notice("Idle time has been kept as work time");
  session_.keep_span_as_work(now);
}

bool IdlePrompt::discard(util::UtcTime now) {
  // Refused, the decision stands as a Stop's does: the work before the span and the span are
  // kept and stored once the store takes them.
  const bool recorded = session_.end_work_before(st_.idle_started_at, now, "ResumeAfterIdle: pre-idle WORK");
  audit_idle_answer(IdleAnswer::DISCARD, non_negative(secs_since(st_.idle_started_at, now)),
                    secs_since(st_.prompt_shown_at, now));
  st_.prompt_shown_at.reset();
  // The span is settled: should the new session fail to start, the timer is stopped rather than
  // left waiting for a decision about nothing.
  st_.idle_window_opened = false;
  st_.idle_ui_visible = false;
  st_.idle_started_at.reset();
  return recorded;
}

bool IdlePrompt::stop(util::UtcTime now) {
  if (!st_.idle_window_opened || !st_.idle_started_at) return false;
  // The work ends where the member left. Refused, the Stop stands all the same, and the work
  // before the span and the span itself are stored once the store takes them.
  (void)session_.end_work_before(st_.idle_started_at, now, "Stop from idle: pre-idle WORK");
  audit_idle_answer(IdleAnswer::STOP, non_negative(secs_since(st_.idle_started_at, now)),
                    secs_since(st_.prompt_shown_at, now));
  st_.prompt_shown_at.reset();
  return true;
}

void IdlePrompt::window_ready() {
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

bool IdlePrompt::end() {
  const bool was_pending = st_.idle_window_opened;
  st_.idle_window_opened = false;
  st_.idle_ui_visible = false;
  st_.idle_started_at.reset();
  return was_pending;
}

}  // namespace tembrel::timer
