// The timer actor's kept time: a stop or an idle decision whose write the store refused takes
// effect all the same, and what it could not write is kept, written to the kept-time file and
// stored on a later tick or message; idle time kept as work is told about while it is not stored.
#include "shell/events.hpp"
#include "timer/actor.hpp"
#include "timer/log_targets.hpp"
#include "timer/save_failure.hpp"
#include "util/local_time.hpp"
#include "util/log.hpp"
#include "util/runtime/notify.hpp"

namespace tembrel::timer {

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

bool TimerActor::persist_kept_stop() {
  if (!in_.kept_file) return false;
  auto w = in_.kept_file->write(st_.kept_stop ? kept_stop_text(*st_.kept_stop) : std::string{});
  if (!w) log::warn(kHandlersTarget, "[timer] the kept time could not be written to its file: {}", w.error().text);
  return w.has_value();
}

void TimerActor::keep_stop(KeptStop k, std::string_view what) {
  log::error(kHandlersTarget,
             "[timer] {} finalize failed (DB write error) — stopped at {}; the time is kept and stored once the "
             "database takes it",
             what, datetime_to_rfc3339_secs(k.end));
  st_.kept_stop = std::move(k);
  const bool on_disk = persist_kept_stop();
  const auto why = store_.last_failure.value_or(db::Error::other("the write was refused"));
  shell::JsonValue payload = shell::JsonValue::object();
  payload["message"] = on_disk ? unsaved_time_message_kept_on_disk(why) : unsaved_time_message(why);
  in_.ui->emit_to_main(shell::events::kTrackedTimeUnsaved, payload);
}

void TimerActor::keep_idle_span(util::UtcTime idle_start, util::UtcTime now, std::string_view what) {
  auto k = kept_work_range(idle_start);
  k.idle = KeptStop::IdleSpan{idle_start, now, whole_secs_between(*st_.chunk_started_at, idle_start), st_.slot_id};
  keep_stop(std::move(k), what);
  st_.slot_id.reset();
  st_.chunk_started_at.reset();
  st_.chunk_is_continuation = false;
}

std::int64_t TimerActor::kept_unsaved_secs() {
  if (!st_.kept_stop || st_.kept_stop->is_break || st_.kept_stop->range_stored) return 0;
  const auto& k = *st_.kept_stop;
  // Only what belongs to today: the range by the day it starts on, the row by its own.
  const auto today = util::local_date_text(in_.clock->now_utc(), zone());
  std::int64_t secs = util::local_date_text(k.start, zone()) == today ? whole_secs_between(k.start, k.end) : 0;
  if (k.slot_id) {
    if (auto saved = saved_slot(*in_.pool, *k.slot_id); saved && saved->local_date == today)
      secs -= saved->duration_secs;
  }
  return secs;
}

bool TimerActor::store_kept_stop() {
  if (!st_.kept_stop) return true;
  const auto before = kept_stop_text(*st_.kept_stop);
  if (!store_kept(store_, *st_.kept_stop)) {
    // What was stored meanwhile is not stored again after a crash.
    if (kept_stop_text(*st_.kept_stop) != before) (void)persist_kept_stop();
    return false;
  }
  log::info(kHandlersTarget, "[timer] the stopped session is stored up to {}",
            datetime_to_rfc3339_secs(st_.kept_stop->end));
  st_.kept_stop.reset();
  (void)persist_kept_stop();
  in_.ui->emit_to_main(shell::events::kTrackedTimeSaved, nullptr);
  in_.handle.sync_wake->notify_one();
  if (!in_session()) {
    st_.today_secs = today_total();
    emit_tick({non_negative(st_.today_secs), false, std::nullopt, false, 0});
  }
  return true;
}

void TimerActor::note_kept_work(bool stored, bool done) {
  if (!st_.kept_work_unsaved) return;
  if (!stored && !st_.kept_work_told) {
    log::error(kActorTarget, "[timer] the idle time kept as work could not be stored — kept, retrying every tick");
    shell::JsonValue payload = shell::JsonValue::object();
    payload["message"] =
        unsaved_kept_idle_message(store_.last_failure.value_or(db::Error::other("the write was refused")));
    in_.ui->emit_to_main(shell::events::kTrackedTimeUnsaved, payload);
    st_.kept_work_told = true;
  }
  if (!done) return;
  st_.kept_work_unsaved = false;
  if (std::exchange(st_.kept_work_told, false)) in_.ui->emit_to_main(shell::events::kTrackedTimeSaved, nullptr);
}

}  // namespace tembrel::timer
