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

TimerActor::TimerActor(TimerActorInputs inputs)
    : in_(std::move(inputs)),
      prompt_(in_.ui, in_.handle.idle_window_state, in_.activity, *this),
      break_(store_, in_.activity, in_.handle.on_break) {
  if (!in_.network) throw std::logic_error("the timer actor has no network context record");
  store_.pool = in_.pool;
  store_.clock = in_.clock;
  store_.retry_sleep = in_.retry_sleep;
  store_.network = in_.network;
  st_.kept_stops = std::move(in_.kept_stops);
  in_.kept_stops.clear();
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
  // Tracking needs who is signed in, not the tokens: a locked keyring does not stop it.
  auto profile = db::models::load_current_profile(*in_.pool, *in_.token_store);
  if (!profile || !profile->user) return 0;
  return profile->user->id;
}

std::int64_t TimerActor::today_total() { return today_tracked_secs(store_, st_.profile_id) + kept_unsaved_secs(); }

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
  if (in_.handle.timer_active) in_.handle.timer_active->set(st_.running || prompt_.pending());
}

void TimerActor::after_message_or_tick(bool was_in_session) {
  if (was_in_session && !in_session()) end_of_session();
  tell_kept_stops();
  publish_timer_active();
}

void TimerActor::on_message(const TimerCommand& cmd) {
  const PublishWhenDone done{[this, was = in_session()] { after_message_or_tick(was); }};
  if (cmd.tag == TimerCommandTag::KeepIdleTime && !st_.running && prompt_.keep_is_abandoned(session_now())) {
    TimerCommand stop = TimerCommand::stop();
    on_stop(stop);
    return;
  }
  switch (cmd.tag) {
    case TimerCommandTag::Start: on_start(cmd); break;
    case TimerCommandTag::Stop: on_stop(cmd); break;
    case TimerCommandTag::KeepIdleTime: prompt_.keep(session_now()); break;
    case TimerCommandTag::ResumeAfterIdle: on_resume_after_idle(cmd); break;
    case TimerCommandTag::IdleWindowReady: prompt_.window_ready(); break;
    case TimerCommandTag::Break: on_break_message(); break;
    case TimerCommandTag::SaveProgress: on_save_progress(); break;
  }
}

void TimerActor::answer_start(std::uint64_t ticket, const std::optional<db::Error>& failure) {
  if (!ticket || !in_.handle.start_answers) return;
  in_.handle.start_answers->answer(ticket, failure ? std::optional<std::string>{start_failed_message(*failure)}
                                                   : std::nullopt);
}

void TimerActor::on_start(const TimerCommand& cmd) {
  if (st_.running || break_.on() || prompt_.pending()) {
    log::warn(kActorTarget, "[timer] ignoring Start (running={}, on_break={}, idle_window_opened={}, project_id={})",
              st_.running, break_.on(), prompt_.pending(),
              st_.project_id ? fmt::format("Some(\"{}\")", *st_.project_id) : std::string{"None"});
    answer_start(cmd.ticket, std::nullopt);
    return;
  }
  st_.profile_id = load_profile_id();
  // A new session goes on the wall clock, or on the last one's line while the wall clock is
  // still behind it: it never starts before the last one ended.
  set_wall_offset(new_session_offset());
  set_project_cell(cmd.project_id);
  std::optional<db::Error> failure;
  if (!store_kept_stops()) {
    // No new session from a Start while the last one's time waits for the store: a store that
    // refuses that time would refuse the new stub too. (A Resume goes on after its kept span.)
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
  (void)store_kept_stops();
  const auto source = (!st_.running && prompt_.pending()) ? AuditSource::IDLE : AuditSource::USER;
  if (break_.on()) {
    end_break("Stop on break: BREAK");
    audit_transition(audit_event::BREAK_END, AuditSource::USER);
    emit_tick({static_cast<std::uint64_t>(std::max<std::int64_t>(st_.today_secs, 0)), false, std::nullopt, false, 0});
  } else if (!st_.running && prompt_.stop(session_now())) {
    forget_session();
    st_.today_secs = today_total();
  }
  in_.handle.stop_shot->store(true);
  handle_stop(true);
  audit_transition(audit_event::STOP_TRACKING, source);
  set_project_cell(std::nullopt);
  flush_app_usage_and_wait();
  in_.handle.stopped->notify_one(cmd.ticket);
  in_.handle.sync_wake->notify_one();
}

void TimerActor::on_save_progress() {
  if (st_.running && st_.chunk_started_at && st_.slot_id) {
    const auto now = session_now();
    flush_app_usage_and_wait();
    if (save_slot_progress(store_, *in_.activity, *st_.slot_id, *st_.chunk_started_at, now))
      st_.last_saved_chunk_secs = whole_secs_between(*st_.chunk_started_at, now);
  }
  if (in_.handle.progress_saved) in_.handle.progress_saved->notify_waiters();
}

// ---- ticks ----------------------------------------------------------------------------------

void TimerActor::on_tick(util::UtcTime wall_now) {
  const PublishWhenDone done{[this, was = in_session()] { after_message_or_tick(was); }};
  if (!st_.kept_stops.empty()) (void)store_kept_stops();
  if (!in_session()) {
    stopped_tick(wall_now);
    return;
  }
  const auto t = advance_tick(wall_now);
  const bool stepped = t.step != t.step.zero();
  if (break_.on()) {
    if (stepped) log_step(t, false);
    break_tick(t.now, t.real_elapsed);
    return;
  }
  st_.settings_snapshot = in_.settings->get();
  const auto& settings = *st_.settings_snapshot;
  if (t.real_elapsed >= SLEEP_GAP_SECS) {
    const auto pause = st_.last_activity_at.value_or(t.previous);
    const std::int64_t worked = st_.chunk_started_at ? whole_secs_between(*st_.chunk_started_at, pause) : 0;
    prompt_.sleep_gap(t.now, t.real_elapsed, {pause, worked}, settings);
  } else if (st_.running) {
    if (stepped) {
      // The wall clock was set, the member worked on: the piece before the step is stored as it
      // ran, and the session goes on from its end. A refused close leaves the chunk going on.
      log_step(t, restart_chunk(t.now));
    }
    running_tick(t.now, stepped);
  } else {
    if (stepped) log_step(t, false);
    prompt_.tick(t.now, settings.keep_idle_mode);
  }
  st_.settings_snapshot.reset();
}

std::chrono::seconds TimerActor::tick_pace(util::UtcTime now) const {
  constexpr std::chrono::seconds second{1};
  if (in_session()) return second;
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
