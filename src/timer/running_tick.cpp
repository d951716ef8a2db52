// The timer actor's running tick: the day's change, the activity taken in, the idle check, the
// progress saves, the chunk and day rollovers and the policy check.
#include <algorithm>

#include "shell/events.hpp"
#include "timer/actor.hpp"
#include "timer/log_targets.hpp"
#include "util/local_time.hpp"
#include "util/log.hpp"
#include "util/runtime/notify.hpp"

namespace tembrel::timer {

void TimerActor::running_tick(util::UtcTime now, bool stepped) {
  // 1. Day change. Only a later local day is a rollover: a local date that went back (the
  // system's zone moved west) must not close the chunk at an earlier midnight and write
  // phantom slots; the session goes on in a new chunk dated by the zone now in force.
  const auto key = local_day_key(now, zone());
  if (key > st_.local_day) {
    day_rollover(now, key);
    return;
  }
  if (key < st_.local_day) {
    log::info(kActorTarget, "[timer] local date went back: ({}, {}) → ({}, {})", st_.local_day.year,
              st_.local_day.day_of_year, key.year, key.day_of_year);
    if (!restart_chunk(now)) return;
  }
  // 2. Activity intake.
  take_in_activity(now, stepped);
  const auto os_idle = read_input_idle(now);
  // 3. Idle check.
  if (st_.settings_snapshot && st_.settings_snapshot->idle_detection_enabled && st_.last_activity_at &&
      prompt_.check(now, *st_.last_activity_at, os_idle, *st_.settings_snapshot))
    return;
  // 4. Chunk seconds.
  if (st_.chunk_started_at) st_.chunk_secs = whole_secs_between(*st_.chunk_started_at, now);
  // 5. Progress save; every tick while idle time kept as work waits for the store.
  if (st_.chunk_secs < CHUNK_SECS &&
      (st_.chunk_secs - st_.last_saved_chunk_secs >= PROGRESS_SAVE_SECS || st_.kept_work_unsaved)) {
    st_.last_saved_chunk_secs = st_.chunk_secs;
    const bool saved = !(st_.chunk_started_at && st_.slot_id) ||
                       save_slot_progress(store_, *in_.activity, *st_.slot_id, *st_.chunk_started_at, now);
    note_kept_work(saved, saved);
  }
  // 6. Chunk rollover.
  if (st_.chunk_secs >= CHUNK_SECS) {
    const bool rolled = chunk_rollover(now);
    note_kept_work(rolled, false);
    if (!rolled) return;
  }
  // 7. Policy and report.
  policy_check_and_report(now);
}

bool TimerActor::chunk_rollover(util::UtcTime now) {
  log::info(kActorTarget, "[timer] chunk complete");
  audit_transition(audit_event::CHUNK_ROLLOVER, AuditSource::SYSTEM);
  if (!st_.chunk_started_at || !st_.project_id) return true;
  const auto window_end = *st_.chunk_started_at + std::chrono::seconds{CHUNK_SECS};
  const auto chunk_end = window_end < now ? window_end : now;
  const auto taken = take_open_slot();
  flush_app_usage_and_wait();
  if (!finalize_slot(store_, st_.slot_id, *st_.project_id, *in_.activity, st_.profile_id, *st_.chunk_started_at,
                     chunk_end, false)) {
    log::error(kActorTarget, "[timer] chunk rollover: finalize failed — keeping chunk, retrying next tick");
    put_open_slot(taken);
    return false;
  }
  if (st_.kept_idle_at) {
    if (*st_.kept_idle_at < chunk_end)
      st_.kept_idle_at.reset();
    else if (st_.slot_id)
      mark_carried_over(store_, *st_.slot_id);
  }
  st_.slot_id.reset();
  reset_activity();
  open_chunk_at(chunk_end, "[timer] stub creation failed on chunk rollover — slot will be recovered on next finalize");
  st_.today_secs = today_total();
  st_.usage_checked_at.reset();
  return true;
}

void TimerActor::day_rollover(util::UtcTime now, LocalDayKey new_day) {
  log::info(kActorTarget, "[timer] day rollover: ({}, {}) → ({}, {})", st_.local_day.year, st_.local_day.day_of_year,
            new_day.year, new_day.day_of_year);
  auto midnight = midnight_utc_of(now, zone());
  // When the system's zone moved east, the new day may have begun before this chunk did: the
  // chunk then ends now, on the day it was started on.
  if (st_.chunk_started_at && midnight < *st_.chunk_started_at) midnight = now;
  (void)take_open_slot();
  flush_app_usage_and_wait();
  if (st_.chunk_started_at && st_.project_id) {
    if (!close_work_range(*st_.project_id, st_.profile_id, midnight)) {
      log::error(kActorTarget, "[timer] day rollover: finalize failed — keeping old-day chunk, retrying next tick");
      put_open_slot(st_.slot_id);
      return;
    }
  }
  st_.local_day = new_day;
  st_.slot_id.reset();
  reset_activity();
  // The new day's idle counts from its midnight at the earliest.
  if (!st_.last_activity_at || *st_.last_activity_at < midnight) st_.last_activity_at = midnight;
  open_chunk_at(midnight, "[timer] stub creation failed on day rollover — slot will be recovered on next finalize");
  st_.today_secs = 0;
  // The new day (and on the week's first day, the new week) starts from its own usage, not
  // from yesterday's figures.
  st_.day_usage_secs = 0;
  st_.week_usage_secs = 0;
  st_.usage_checked_at.reset();
  audit_transition(audit_event::DAY_ROLLOVER, AuditSource::SYSTEM);
  in_.ui->emit_to_all(shell::events::kDayRollover, nullptr);
  emit_tick({0, true, st_.project_id, false, 0});
}

void TimerActor::open_chunk_at(util::UtcTime start, std::string_view stub_failure) {
  if (st_.project_id) {
    if (auto id = insert_work_slot(store_, *st_.project_id, *in_.activity, in_.network->current(), st_.profile_id,
                                   start, start)) {
      st_.slot_id = *id;
      put_open_slot(*id);
    } else {
      log::error(kActorTarget, "{}", stub_failure);
    }
  }
  st_.chunk_started_at = start;
  st_.chunk_is_continuation = false;
  st_.chunk_secs = 0;
  st_.last_saved_chunk_secs = 0;
}

bool TimerActor::restart_chunk(util::UtcTime at) {
  (void)take_open_slot();
  flush_app_usage_and_wait();
  if (st_.chunk_started_at && st_.project_id) {
    if (!close_work_range(*st_.project_id, st_.profile_id, at)) {
      log::error(kActorTarget, "[timer] closing the chunk at {} failed — it goes on and closes later",
                 datetime_to_rfc3339_secs(at));
      put_open_slot(st_.slot_id);
      return false;
    }
  }
  st_.slot_id.reset();
  reset_activity();
  open_chunk_at(at, "[timer] stub creation failed after the clock step — slot will be recovered on next finalize");
  st_.local_day = local_day_key(at, zone());
  st_.today_secs = today_total();
  st_.usage_checked_at.reset();
  return true;
}

void TimerActor::policy_check_and_report(util::UtcTime now) {
  const std::int64_t chunk = st_.chunk_started_at ? whole_secs_between(*st_.chunk_started_at, now) : 0;
  const auto& pol = st_.settings_snapshot ? st_.settings_snapshot->policy : db::models::TrackingPolicy{};
  if (!policy::is_default_policy(pol)) {
    if (!st_.usage_checked_at ||
        std::chrono::duration_cast<std::chrono::seconds>(now - *st_.usage_checked_at).count() >= USAGE_REFRESH_SECS) {
      const auto today = util::local_date_text(now, zone());
      auto u = policy::usage(*in_.pool, st_.profile_id, today, pol.weekStartsOn);
      // The open slot's row already holds its last saved seconds; the chunk seconds are added
      // below, so its saved part must not count a second time.
      if (st_.slot_id) {
        if (auto saved = saved_slot(*in_.pool, *st_.slot_id)) {
          const auto first = policy::week_first_date(today, pol.weekStartsOn);
          if (saved->local_date == today) u.day_secs -= saved->duration_secs;
          if (saved->local_date >= first && saved->local_date <= today) u.week_secs -= saved->duration_secs;
        }
      }
      st_.day_usage_secs = u.day_secs;
      st_.week_usage_secs = u.week_secs;
      st_.usage_checked_at = now;
    }
    const auto day = std::max<std::int64_t>(st_.day_usage_secs, 0) + chunk;
    const auto week = std::max<std::int64_t>(st_.week_usage_secs, 0) + chunk;
    if (auto code = policy::evaluate(pol, local_weekday_monday0(now, zone()), day, week)) {
      policy_stop(*code, day, week);
      return;
    }
  }
  emit_tick({static_cast<std::uint64_t>(std::max<std::int64_t>(st_.today_secs, 0) + chunk), true, st_.project_id,
             false, 0});
}

void TimerActor::policy_stop(policy::PolicyRefusalCode code, std::int64_t day_secs, std::int64_t week_secs) {
  log::info(kActorTarget, "[timer] policy no longer permits tracking ({}, day={}s week={}s) — stopping at the boundary",
            policy::code_log_word(code), day_secs, week_secs);
  handle_stop();
  if (st_.running) return;  // the close was refused: still tracking, nothing to announce
  audit_policy_stopped(code);
  audit_transition(audit_event::STOP_TRACKING, AuditSource::SYSTEM);
  set_project_cell(std::nullopt);
  // The closed slot must carry its last usage before the sync engine may pick it up.
  flush_app_usage_and_wait();
  in_.ui->emit_to_all(shell::events::kTrackingStoppedByPolicy, shell::JsonValue(std::string{policy::code_name(code)}));
  in_.handle.sync_wake->notify_one();
}

}  // namespace tembrel::timer
