#include "timer/actor.hpp"

#include <algorithm>
#include <random>
#include <stdexcept>
#include <thread>

#include "db/models/user.hpp"
#include "shell/events.hpp"
#include "timer/log_targets.hpp"
#include "timer/save_failure.hpp"
#include "timer/start_answers.hpp"
#include "util/local_time.hpp"
#include "util/log.hpp"
#include "util/runtime/gate.hpp"
#include "util/runtime/notify.hpp"

namespace tembrel::timer {

TimerActor::TimerActor(TimerActorInputs inputs) : in_(std::move(inputs)) {
  if (!in_.network) throw std::logic_error("the timer actor has no network context record");
  store_.pool = in_.pool;
  store_.clock = in_.clock;
  store_.retry_sleep = in_.retry_sleep;
  store_.network = in_.network;
  st_.kept_stop = std::move(in_.kept_stop);
  in_.kept_stop.reset();
  mark_tick(in_.clock->now_utc());
}

util::Zone TimerActor::zone() const { return in_.clock->local_zone(); }

void TimerActor::start_up() {
  mark_tick(in_.clock->now_utc());
  st_.today_secs = today_total();
  st_.local_day = local_day_key(in_.clock->now_utc(), zone());
  st_.day_usage_secs = 0;
  st_.week_usage_secs = 0;
  st_.usage_checked_at.reset();
  log::info(kActorTarget, "[timer] initialized with {} secs from today", st_.today_secs);
}

std::int64_t TimerActor::load_profile_id() {
  if (in_.load_profile_id) return in_.load_profile_id();
  auto user = db::models::load_current_user(*in_.pool, *in_.token_store);
  if (!user || !*user) return 0;
  return (*user)->id;
}

std::int64_t TimerActor::today_total() { return today_tracked_secs(store_, st_.profile_id); }

void TimerActor::emit_tick(TimerTickPayload p) { in_.ui->emit_to_main(shell::events::kTimerTick, p.to_json()); }

void TimerActor::set_project_cell(std::optional<std::string> v) { in_.handle.project_id->set(std::move(v)); }

std::optional<std::int64_t> TimerActor::take_open_slot() { return in_.open_slot_id->take(); }

void TimerActor::put_open_slot(std::optional<std::int64_t> id) { in_.open_slot_id->set(id); }

void TimerActor::forget_session() {
  st_.project_id.reset();
  st_.last_activity_at.reset();
  st_.last_activity_second = 0;
  st_.chunk_secs = 0;
  st_.last_saved_chunk_secs = 0;
  reset_activity();
}

void TimerActor::reset_activity() {
  auto& a = *in_.activity;
  timer::take_counters(a);
  a.any_input.store(false);
  a.keyboard_input.store(false);
  a.mouse_input.store(false);
}

void TimerActor::flush_app_usage_and_wait() {
  // Without an application tracker nobody would answer: no flush, no wait.
  if (!in_.app_usage_flush->has_listener()) return;
  in_.app_usage_flushed->trigger_and_wait([&] { in_.app_usage_flush->notify_one(); }, in_.flush_wait);
}

// ---- messages -------------------------------------------------------------------------------

namespace {
// Every message and tick ends by telling the samplers whether the timer still needs them.
struct PublishWhenDone {
  std::function<void()> publish;
  ~PublishWhenDone() { publish(); }
};
}  // namespace

void TimerActor::publish_timer_active() {
  if (in_.handle.timer_active) in_.handle.timer_active->set(st_.running || st_.idle_window_opened);
}

void TimerActor::on_message(const TimerCommand& cmd) {
  const PublishWhenDone done{[this] { publish_timer_active(); }};
  if (cmd.tag == TimerCommandTag::KeepIdleTime && !st_.running && st_.idle_window_opened && st_.idle_started_at) {
    const auto idle = secs_since(st_.idle_started_at, session_now());
    if (idle > IDLE_RECOVERY_WINDOW_SECS) {
      log::warn(kActorTarget,
                "[timer] rejecting KeepIdleTime \u2014 abandoned session (idle {}s > {}s recovery window): idle that "
                "long can never become WORK; degrading to Stop",
                idle, IDLE_RECOVERY_WINDOW_SECS);
      in_.ui->show_notice(
          "You were away for over an hour \u2014 that time cannot be kept as work, so the timer was stopped.");
      TimerCommand stop = TimerCommand::stop();
      on_stop(stop);
      return;
    }
  }
  switch (cmd.tag) {
    case TimerCommandTag::Start: on_start(cmd); break;
    case TimerCommandTag::Stop: on_stop(cmd); break;
    case TimerCommandTag::KeepIdleTime: on_keep_idle_time(); break;
    case TimerCommandTag::ResumeAfterIdle: on_resume_after_idle(cmd); break;
    case TimerCommandTag::IdleWindowReady: on_idle_window_ready(); break;
    case TimerCommandTag::Break: on_break_message(); break;
  }
}

void TimerActor::answer_start(std::uint64_t ticket, const std::optional<db::Error>& failure) {
  if (!ticket || !in_.handle.start_answers) return;
  in_.handle.start_answers->answer(ticket, failure ? std::optional<std::string>{start_failed_message(*failure)}
                                                   : std::nullopt);
}

void TimerActor::on_start(const TimerCommand& cmd) {
  if (st_.running || st_.on_break || st_.idle_window_opened) {
    log::warn(kActorTarget, "[timer] ignoring Start (running={}, on_break={}, idle_window_opened={}, project_id={})",
              st_.running, st_.on_break, st_.idle_window_opened,
              st_.project_id ? fmt::format("Some(\"{}\")", *st_.project_id) : std::string{"None"});
    answer_start(cmd.ticket, std::nullopt);
    return;
  }
  st_.profile_id = load_profile_id();
  // A new session keeps the wall clock's time.
  set_wall_offset({});
  set_project_cell(cmd.project_id);
  std::optional<db::Error> failure;
  if (!store_kept_stop()) {
    // No new session while the last one's time waits for the store: the start would release
    // its row half-written, and its stub could not be written either.
    log::error(kActorTarget, "[timer] start refused — the stopped session is not stored yet; timer NOT started");
    failure = store_.last_failure.value_or(db::Error::other("the write was refused"));
    emit_tick({non_negative(st_.today_secs), false, std::nullopt, false, 0});
  } else {
    failure = handle_start(cmd.project_id, st_.profile_id);
  }
  audit_transition(audit_event::START_TRACKING, AuditSource::USER);
  answer_start(cmd.ticket, failure);
}

void TimerActor::on_stop(const TimerCommand& cmd) {
  // A Stop while an earlier one's time is kept (the quit paths) tries the store once more.
  (void)store_kept_stop();
  st_.stop_source = (!st_.running && st_.idle_window_opened) ? AuditSource::IDLE : AuditSource::USER;
  if (st_.on_break) {
    end_break("Stop on break: BREAK");
    audit_transition(audit_event::BREAK_END, AuditSource::USER);
    emit_tick({static_cast<std::uint64_t>(std::max<std::int64_t>(st_.today_secs, 0)), false, std::nullopt, false, 0});
  } else if (!st_.running && st_.idle_window_opened && st_.idle_started_at) {
    // Stop from the idle prompt: the work ends where the member left.
    const auto now = session_now();
    // Refused, the Stop stands all the same, and the work before the span and the span itself
    // are stored once the store takes them.
    if (!settle_idle_span(now, nullptr)) keep_idle_span(now, "Stop from idle: pre-idle WORK");
    audit_idle_answer(IdleAnswer::STOP, static_cast<std::uint64_t>(secs_since(st_.idle_started_at, now)),
                      secs_since(st_.prompt_shown_at, now));
    st_.prompt_shown_at.reset();
    forget_session();
    st_.today_secs = today_total();
  }
  in_.handle.stop_shot->store(true);
  handle_stop(true);
  audit_transition(audit_event::STOP_TRACKING, st_.stop_source);
  set_project_cell(std::nullopt);
  flush_app_usage_and_wait();
  in_.handle.stopped->notify_one(cmd.ticket);
  in_.handle.sync_wake->notify_one();
}

// ---- ticks ----------------------------------------------------------------------------------

void TimerActor::on_tick(util::UtcTime wall_now) {
  const PublishWhenDone done{[this] { publish_timer_active(); }};
  if (st_.kept_stop) (void)store_kept_stop();
  if (!in_session()) {
    stopped_tick(wall_now);
    return;
  }
  const auto t = advance_tick(wall_now);
  const bool stepped = t.step != t.step.zero();
  if (st_.on_break) {
    if (stepped) log_step(t, false);
    break_tick(t);
    return;
  }
  st_.settings_snapshot = in_.settings->get();
  if (t.real_elapsed >= SLEEP_GAP_SECS) {
    sleep_gap(t.now, t.real_elapsed, t.previous);
  } else if (st_.running) {
    if (stepped) {
      // The wall clock was set, the member worked on: the piece before the step is stored as it
      // ran, and the session goes on from its end. A refused close leaves the chunk going on.
      log_step(t, restart_chunk(t.now));
    }
    running_tick(t.now, stepped);
  } else {
    if (stepped) log_step(t, false);
    idle_prompt_tick(t.now);
  }
  st_.settings_snapshot.reset();
}

std::chrono::seconds TimerActor::tick_pace(util::UtcTime now) const {
  constexpr std::chrono::seconds second{1};
  if (st_.running || st_.idle_window_opened || st_.on_break) return second;
  if (local_day_key(now + STOPPED_TICK_PERIOD, zone()) != st_.local_day) return second;
  return STOPPED_TICK_PERIOD;
}

void TimerActor::stopped_tick(util::UtcTime now) {
  const auto key = local_day_key(now, zone());
  if (key == st_.local_day) return;
  st_.today_secs = today_total();
  st_.local_day = key;
  audit_transition(audit_event::DAY_ROLLOVER, AuditSource::SYSTEM);
  emit_tick({static_cast<std::uint64_t>(std::max<std::int64_t>(st_.today_secs, 0)), false, std::nullopt, false, 0});
}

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
      idle_check(now, os_idle))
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
  st_.policy_code = code;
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

// ---- loop -----------------------------------------------------------------------------------

void run_timer_actor(TimerActorInputs inputs, std::shared_ptr<timer::TimerInbox> inbox) {
  using steady = std::chrono::steady_clock;
  constexpr auto period = std::chrono::seconds{1};
  auto clock = inputs.clock;
  TimerActor actor(std::move(inputs));
  auto next_tick = steady::now();  // the first tick completes at once
  actor.set_rearm_tick([&] { next_tick = steady::now() + period; });
  actor.start_up();
  std::mt19937 coin{std::random_device{}()};
  for (;;) {
    const bool ready = inbox->wait_ready_until(next_tick);
    const auto now = steady::now();
    const bool tick_due = now >= next_tick;
    bool take_message = ready;
    if (ready && tick_due) take_message = (coin() & 1) != 0;  // neither side has priority
    if (take_message) {
      timer::RecvStatus status;
      auto cmd = inbox->try_recv(&status);
      if (!cmd) {
        if (status == timer::RecvStatus::Closed) return;
        continue;
      }
      actor.on_message(*cmd);
      // A message that ends a stopped spell brings the next tick back within one period, on the grid.
      if (const auto ahead = next_tick - steady::now(); ahead > actor.tick_pace(clock->now_utc()))
        next_tick -= (ahead / period) * period;
      continue;
    }
    if (!tick_due) continue;
    actor.on_tick(clock->now_utc());
    // Ticks missed during a long pass are skipped: the next one is the next whole period.
    next_tick += actor.tick_pace(clock->now_utc());
    const auto after = steady::now();
    if (next_tick <= after) next_tick = after + (period - (after - next_tick) % period);
  }
}

}  // namespace tembrel::timer
