#include "timer/actor.hpp"

#include <algorithm>
#include <random>
#include <thread>

#include "db/models/user.hpp"
#include "shell/events.hpp"
#include "timer/log_targets.hpp"
#include "timer/save_failure.hpp"
#include "timer/start_answers.hpp"
#include "util/log.hpp"
#include "util/runtime/gate.hpp"
#include "util/runtime/notify.hpp"

namespace tembrel::timer {

TimerActor::TimerActor(TimerActorInputs inputs) : in_(std::move(inputs)) {
  store_.pool = in_.pool;
  store_.clock = in_.clock;
  store_.retry_sleep = in_.retry_sleep;
  mark_tick(in_.clock->now_utc());
}

void TimerActor::mark_tick(util::UtcTime now) {
  st_.last_tick_at = now;
  st_.last_tick_boot = in_.clock->now_boot();
  st_.last_tick_mono = in_.clock->now_mono();
}

std::int64_t TimerActor::secs_passed_since_tick() const {
  const auto d = std::chrono::duration_cast<std::chrono::seconds>(in_.clock->now_boot() - st_.last_tick_boot).count();
  return d < 0 ? 0 : d;
}

bool TimerActor::stepped_forward(std::int64_t wall_gap) const {
  return wall_gap >= SLEEP_GAP_SECS && secs_passed_since_tick() < SLEEP_GAP_SECS;
}

std::int64_t TimerActor::secs_suspended_since_tick() const {
  // The boot-time clock counts a suspend, the monotonic clock does not.
  const auto mono = in_.clock->now_mono() - st_.last_tick_mono;
  const auto d = std::chrono::duration_cast<std::chrono::seconds>(in_.clock->now_boot() - st_.last_tick_boot - mono);
  return std::max<std::int64_t>(d.count(), 0);
}

util::UtcTime TimerActor::work_end(util::UtcTime now) const {
  // Set back, the session ran at least until the last tick; set forward, until then and not
  // through the step.
  const auto wall_gap = std::chrono::duration_cast<std::chrono::seconds>(now - st_.last_tick_at).count();
  if (now < st_.last_tick_at || stepped_forward(wall_gap)) return st_.last_tick_at;
  // Suspended since: the work ends where the tick's sleep pause would have ended it. (A gap the
  // machine did not sleep through, a stalled process, was the member's time.)
  if (wall_gap >= SLEEP_GAP_SECS && secs_suspended_since_tick() >= SLEEP_GAP_SECS)
    return st_.last_activity_at.value_or(st_.last_tick_at);
  return now;
}

void TimerActor::start_up() {
  mark_tick(in_.clock->now_utc());
  st_.today_secs = today_total();
  st_.local_day = local_day_key(in_.clock->now_utc());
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
    const auto idle = secs_since(st_.idle_started_at, in_.clock->now_utc());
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
    const auto now = in_.clock->now_utc();
    if (!settle_idle_span(now, nullptr)) {
      // Refused: the Stop stands all the same, and the work before the span and the span
      // itself are stored once the store takes them.
      auto k = kept_work_range(*st_.idle_started_at);
      k.idle = KeptStop::IdleSpan{*st_.idle_started_at, now,
                                  whole_secs_between(*st_.chunk_started_at, *st_.idle_started_at), st_.slot_id};
      keep_stop(std::move(k), "Stop from idle: pre-idle WORK");
      st_.slot_id.reset();
      st_.chunk_started_at.reset();
      st_.chunk_is_continuation = false;
    }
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

void TimerActor::on_tick(util::UtcTime now) {
  const PublishWhenDone done{[this] { publish_timer_active(); }};
  if (st_.kept_stop) (void)store_kept_stop();
  if (st_.on_break) {
    break_tick(now);
    return;
  }
  if (!st_.running && !st_.idle_window_opened) {
    stopped_tick(now);
    return;
  }
  st_.settings_snapshot = in_.settings->get();
  const auto previous_tick = st_.last_tick_at;
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - previous_tick).count();
  const std::int64_t real_elapsed = elapsed < 0 ? 0 : elapsed;
  // Read before the tick is marked: a suspend moves the boot-time clock with the wall clock, a
  // wall clock set forward leaves it behind.
  const bool forward = stepped_forward(real_elapsed);
  const auto passed = secs_passed_since_tick();
  mark_tick(now);
  if (st_.running && -elapsed >= CLOCK_STEP_BACK_SECS) {
    // The wall clock was set back: what ran until the previous tick is stored as it was, and
    // the session goes on from the new now.
    log::warn(kActorTarget, "[timer] wall clock stepped back {}s — chunk closed at {}, continuing at {}", -elapsed,
              datetime_to_rfc3339_secs(previous_tick), datetime_to_rfc3339_secs(now));
    if (restart_chunk(previous_tick, now)) running_tick(now);
  } else if (forward) {
    // Set forward, not asleep: the member was here all along. Handled like a step back; with a
    // decision pending the prompt simply goes on.
    if (st_.running) {
      log::warn(kActorTarget, "[timer] wall clock stepped forward {}s — chunk closed at {}, continuing at {}",
                real_elapsed - passed, datetime_to_rfc3339_secs(previous_tick), datetime_to_rfc3339_secs(now));
      if (restart_chunk(previous_tick, now)) running_tick(now);
    } else {
      idle_prompt_tick(now);
    }
  } else if (real_elapsed >= SLEEP_GAP_SECS) {
    sleep_gap(now, real_elapsed, previous_tick);
  } else if (st_.running) {
    running_tick(now);
  } else {
    idle_prompt_tick(now);
  }
  st_.settings_snapshot.reset();
}

std::chrono::seconds TimerActor::tick_pace(util::UtcTime now) const {
  constexpr std::chrono::seconds second{1};
  if (st_.running || st_.idle_window_opened || st_.on_break) return second;
  if (local_day_key(now + STOPPED_TICK_PERIOD) != st_.local_day) return second;
  return STOPPED_TICK_PERIOD;
}

void TimerActor::stopped_tick(util::UtcTime now) {
  const auto key = local_day_key(now);
  if (key == st_.local_day) return;
  st_.today_secs = today_total();
  st_.local_day = key;
  audit_transition(audit_event::DAY_ROLLOVER, AuditSource::SYSTEM);
  emit_tick({static_cast<std::uint64_t>(std::max<std::int64_t>(st_.today_secs, 0)), false, std::nullopt, false, 0});
}

void TimerActor::running_tick(util::UtcTime now) {
  // 1. Day change. Only a later local day is a rollover: a local date that went back (the
  // system's zone moved west) must not close the chunk at an earlier midnight and write
  // phantom slots; the session goes on in a new chunk dated by the zone now in force.
  const auto key = local_day_key(now);
  if (key > st_.local_day) {
    day_rollover(now, key);
    return;
  }
  if (key < st_.local_day) {
    log::info(kActorTarget, "[timer] local date went back: ({}, {}) → ({}, {})", st_.local_day.year,
              st_.local_day.day_of_year, key.year, key.day_of_year);
    if (!restart_chunk(now, now)) return;
  }
  // 2. Activity intake. A stamp ahead of the clock was made before the clock was set back.
  const auto last = in_.activity->last_activity_secs.load();
  const auto now_secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  if (last > st_.last_activity_second && static_cast<std::int64_t>(last) <= now_secs + 1) {
    st_.last_activity_second = last;
    st_.last_activity_at = util::UtcTime{std::chrono::seconds{static_cast<std::int64_t>(last)}};
  }
  // 3. Idle check.
  if (st_.settings_snapshot && st_.settings_snapshot->idle_detection_enabled && st_.last_activity_at &&
      idle_check(now))
    return;
  // 4. Chunk seconds.
  if (st_.chunk_started_at) st_.chunk_secs = whole_secs_between(*st_.chunk_started_at, now);
  // 5. Progress save.
  if (st_.chunk_secs < CHUNK_SECS && st_.chunk_secs - st_.last_saved_chunk_secs >= PROGRESS_SAVE_SECS) {
    st_.last_saved_chunk_secs = st_.chunk_secs;
    if (st_.chunk_started_at && st_.slot_id)
      (void)save_slot_progress(store_, *in_.activity, *st_.slot_id, *st_.chunk_started_at, now);
  }
  // 6. Chunk rollover.
  if (st_.chunk_secs >= CHUNK_SECS && !chunk_rollover(now)) return;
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
  auto midnight = midnight_utc_of(now);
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
  const auto midnight_secs =
      static_cast<std::uint64_t>(std::max<std::int64_t>(
          0, std::chrono::duration_cast<std::chrono::seconds>(midnight.time_since_epoch()).count()));
  const auto last = in_.activity->last_activity_secs.load();
  if (last > midnight_secs) {
    st_.last_activity_second = last;
    st_.last_activity_at = util::UtcTime{std::chrono::seconds{static_cast<std::int64_t>(last)}};
  } else {
    st_.last_activity_second = midnight_secs;
    st_.last_activity_at = midnight;
  }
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
    if (auto id = insert_work_slot(store_, *st_.project_id, *in_.activity, network::current_network_snapshot(), st_.profile_id,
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

bool TimerActor::restart_chunk(util::UtcTime end, util::UtcTime now) {
  (void)take_open_slot();
  flush_app_usage_and_wait();
  if (st_.chunk_started_at && st_.project_id) {
    if (!close_work_range(*st_.project_id, st_.profile_id, end)) {
      log::error(kActorTarget, "[timer] closing the chunk before the clock step failed — retrying next tick");
      put_open_slot(st_.slot_id);
      // The step is seen again at the next tick.
      st_.last_tick_at = end;
      return false;
    }
  }
  st_.slot_id.reset();
  reset_activity();
  open_chunk_at(now, "[timer] stub creation failed after the clock step — slot will be recovered on next finalize");
  st_.last_activity_at = now;
  st_.last_activity_second =
      static_cast<std::uint64_t>(std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count()));
  st_.local_day = local_day_key(now);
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
      const auto today = local_date_text(now);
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
    if (auto code = policy::evaluate(pol, local_weekday_monday0(now), day, week)) {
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
