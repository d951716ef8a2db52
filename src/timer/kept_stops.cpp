// The timer actor's kept time: a stop or an idle decision whose write the store refused takes
// effect all the same, and what it could not write is kept, written to the kept-time file and
// stored on a later tick or message; idle time kept as work is told about and written to the file
// while it is not stored.
#include <algorithm>

#include "shell/events.hpp"
#include "timer/actor.hpp"
#include "timer/log_targets.hpp"
#include "timer/save_failure.hpp"
#include "util/local_time.hpp"
#include "util/log.hpp"
#include "util/runtime/notify.hpp"

namespace tembrel::timer {

namespace {
db::Error refusal_of(const SlotStore& store) {
  return store.last_failure.value_or(db::Error::other("the write was refused"));
}
}  // namespace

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

std::optional<KeptStop> TimerActor::kept_work_waiting() const {
  if (!st_.kept_work_unsaved || !st_.kept_work_told || !st_.kept_idle_at || !st_.chunk_started_at ||
      !st_.project_id || !(*st_.chunk_started_at < *st_.kept_idle_at))
    return std::nullopt;
  return kept_work_range(*st_.kept_idle_at);
}

bool TimerActor::persist_kept_time() {
  if (!in_.kept_file) return false;
  auto kept = st_.kept_stops;
  if (auto work = kept_work_waiting()) kept.push_back(std::move(*work));
  auto w = in_.kept_file->write(kept_time_text(kept));
  if (!w) log::warn(kHandlersTarget, "[timer] the kept time could not be written to its file: {}", w.error().text);
  for (auto& k : st_.kept_stops)
    if (k.to_tell) k.to_tell->on_disk = w.has_value();
  return w.has_value();
}

void TimerActor::keep_stop(KeptStop k, std::string_view what) {
  log::error(kHandlersTarget,
             "[timer] {} finalize failed (DB write error) — stopped at {}; the time is kept and stored once the "
             "database takes it",
             what, datetime_to_rfc3339_secs(k.end));
  k.to_tell = KeptStop::Notice{refusal_of(store_)};
  st_.kept_stops.push_back(std::move(k));
  (void)persist_kept_time();
}

void TimerActor::tell_kept_stops() {
  const KeptStop::Notice* newest = nullptr;
  for (const auto& k : st_.kept_stops)
    if (k.to_tell) newest = &*k.to_tell;
  if (!newest) return;
  shell::JsonValue payload = shell::JsonValue::object();
  payload["message"] = st_.running ? unsaved_time_before_resume_message(newest->why, newest->on_disk)
                                   : unsaved_time_message(newest->why, newest->on_disk);
  in_.ui->emit_to_main(shell::events::kTrackedTimeUnsaved, payload);
  for (auto& k : st_.kept_stops) k.to_tell.reset();
}

void TimerActor::keep_idle_span(util::UtcTime idle_start, util::UtcTime now, std::string_view what) {
  // Idle time kept as work earlier in the chunk is in this range now.
  if (std::exchange(st_.kept_work_unsaved, false)) st_.kept_work_told = false;
  auto k = kept_work_range(idle_start);
  k.idle = KeptStop::IdleSpan{idle_start, now, whole_secs_between(*st_.chunk_started_at, idle_start), st_.slot_id};
  keep_stop(std::move(k), what);
  st_.slot_id.reset();
  st_.chunk_started_at.reset();
  st_.chunk_is_continuation = false;
}

std::int64_t TimerActor::kept_unsaved_secs() {
  std::int64_t secs = 0;
  // Only what belongs to today: a range by the day it starts on, a row by its own.
  const auto today = util::local_date_text(in_.clock->now_utc(), zone());
  for (const auto& k : st_.kept_stops) {
    if (k.is_break || k.range_stored) continue;
    if (util::local_date_text(k.start, zone()) == today) secs += whole_secs_between(k.start, k.end);
    if (k.slot_id) {
      if (auto saved = saved_slot(*in_.pool, *k.slot_id); saved && saved->local_date == today)
        secs -= saved->duration_secs;
    }
  }
  return secs;
}

bool TimerActor::store_kept_stops() {
  if (st_.kept_stops.empty()) return true;
  const auto before = kept_time_text(st_.kept_stops);
  std::size_t stored = 0;
  for (auto& k : st_.kept_stops) {
    if (!store_kept(store_, k)) break;
    log::info(kHandlersTarget, "[timer] the stopped session is stored up to {}", datetime_to_rfc3339_secs(k.end));
    ++stored;
  }
  st_.kept_stops.erase(st_.kept_stops.begin(), st_.kept_stops.begin() + static_cast<std::ptrdiff_t>(stored));
  // What was stored meanwhile is not stored again after a crash.
  if (kept_time_text(st_.kept_stops) != before) (void)persist_kept_time();
  if (!st_.kept_stops.empty()) return false;
  if (!st_.kept_work_told) in_.ui->emit_to_main(shell::events::kTrackedTimeSaved, nullptr);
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
    st_.kept_work_told = true;
    log::error(kActorTarget, "[timer] the idle time kept as work could not be stored — kept, retrying every tick");
    const bool on_disk = persist_kept_time();
    shell::JsonValue payload = shell::JsonValue::object();
    payload["message"] = unsaved_kept_idle_message(refusal_of(store_), on_disk);
    in_.ui->emit_to_main(shell::events::kTrackedTimeUnsaved, payload);
  }
  if (!done) {
    // A chunk caught up to the kept time: the file keeps only what is still waiting.
    if (stored && st_.kept_work_told) (void)persist_kept_time();
    return;
  }
  st_.kept_work_unsaved = false;
  if (!std::exchange(st_.kept_work_told, false)) return;
  (void)persist_kept_time();
  if (st_.kept_stops.empty()) in_.ui->emit_to_main(shell::events::kTrackedTimeSaved, nullptr);
}

}  // namespace tembrel::timer
