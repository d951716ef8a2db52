// The timer's time line. Outside a session it is the wall clock. Within one, a step of the wall
// clock (the member, or a time service, setting it) moves the line on by the time that really
// passed, told by the boot-time clock, so that the session's pieces follow one another whatever
// the wall clock did: set back, the session goes on after its last piece, ahead of the wall clock;
// put right again, the two meet. A suspend moves both clocks alike and stays a sleep.
#include <algorithm>
#include <chrono>
#include <cstdint>

#include "timer/actor.hpp"
#include "timer/log_targets.hpp"
#include "util/log.hpp"

namespace tembrel::timer {
namespace {

using std::chrono::duration_cast;
using std::chrono::seconds;

// A wall clock this far off the boot-time clock since the last tick was set.
constexpr std::chrono::nanoseconds kStepThreshold = seconds{CLOCK_STEP_SECS};

std::chrono::nanoseconds magnitude(std::chrono::nanoseconds d) { return d < d.zero() ? -d : d; }

std::string line_words(std::chrono::nanoseconds offset) {
  const auto secs = duration_cast<seconds>(offset).count();
  if (secs == 0) return "in step with the wall clock";
  return fmt::format("{}s {} the wall clock", secs < 0 ? -secs : secs, secs < 0 ? "behind" : "ahead of");
}

}  // namespace

bool TimerActor::in_session() const { return st_.running || prompt_.pending() || break_.on(); }

void TimerActor::set_wall_offset(std::chrono::nanoseconds d) {
  st_.line.wall_offset = d;
  store_.wall_offset = d;
  if (in_.wall_offset) in_.wall_offset->set(d);
}

std::chrono::nanoseconds TimerActor::new_session_offset() const {
  // The line's last reading is where the last session ended (see end_of_session).
  const auto behind = st_.line.last_tick_at - in_.clock->now_utc();
  return behind > behind.zero() ? behind : std::chrono::nanoseconds{0};
}

void TimerActor::end_of_session() { mark_tick(line_now()); }

void TimerActor::mark_tick(util::UtcTime now) { mark_tick(now, in_.clock->now_boot(), in_.clock->now_mono()); }

void TimerActor::mark_tick(util::UtcTime now, util::BootTime boot, util::MonoTime mono) {
  st_.line.last_tick_at = now;
  st_.line.last_tick_boot = boot;
  st_.line.last_tick_mono = mono;
}

util::UtcTime TimerActor::session_now() const { return in_session() ? line_now() : in_.clock->now_utc(); }

util::UtcTime TimerActor::line_now() const {
  const auto now = in_.clock->now_utc() + st_.line.wall_offset;
  const auto passed = in_.clock->now_boot() - st_.line.last_tick_boot;
  // Set since the last tick, which has yet to take the step in: what really passed counts.
  if (magnitude((now - st_.line.last_tick_at) - passed) >= kStepThreshold) return st_.line.last_tick_at + passed;
  return now;
}

TimerActor::TickTime TimerActor::advance_tick(util::UtcTime wall_now) {
  const auto boot = in_.clock->now_boot();
  const auto mono = in_.clock->now_mono();
  TickTime t;
  t.previous = st_.line.last_tick_at;
  t.now = wall_now + st_.line.wall_offset;
  const auto drift = (t.now - t.previous) - (boot - st_.line.last_tick_boot);
  if (magnitude(drift) >= kStepThreshold) {
    t.step = drift;
    t.now -= drift;
    set_wall_offset(st_.line.wall_offset - drift);
  }
  t.real_elapsed = std::max<std::int64_t>(0, duration_cast<seconds>(t.now - t.previous).count());
  mark_tick(t.now, boot, mono);
  return t;
}

void TimerActor::log_step(const TickTime& t, bool chunk_closed) {
  const auto secs = duration_cast<seconds>(magnitude(t.step)).count();
  const auto way = t.step < t.step.zero() ? "back" : "forward";
  if (chunk_closed)
    log::warn(kActorTarget, "[timer] wall clock stepped {} {}s — chunk closed at {}; the session goes on from there, {}",
              way, secs, datetime_to_rfc3339_secs(t.now), line_words(st_.line.wall_offset));
  else
    log::warn(kActorTarget, "[timer] wall clock stepped {} {}s — the session goes on, {}", way, secs,
              line_words(st_.line.wall_offset));
}

std::int64_t TimerActor::secs_suspended_since_tick() const {
  // The boot-time clock counts a suspend, the monotonic clock does not.
  const auto mono = in_.clock->now_mono() - st_.line.last_tick_mono;
  const auto d = duration_cast<seconds>(in_.clock->now_boot() - st_.line.last_tick_boot - mono);
  return std::max<std::int64_t>(d.count(), 0);
}

util::UtcTime TimerActor::work_end(util::UtcTime now) const {
  // Suspended since the last tick: the work ends where the tick's sleep pause would have ended
  // it. (A gap the machine did not sleep through, a stalled process, was the member's time.)
  if (whole_secs_between(st_.line.last_tick_at, now) >= SLEEP_GAP_SECS && secs_suspended_since_tick() >= SLEEP_GAP_SECS)
    return st_.last_activity_at.value_or(st_.line.last_tick_at);
  return now;
}

void TimerActor::take_in_activity(util::UtcTime now, bool stepped) {
  const auto last = in_.activity->last_activity_secs.load();
  if (last == 0 || last == st_.last_activity_second) return;
  // The listener stamps wall-clock seconds: on the time line they lie by its offset from the wall
  // clock. In the tick that took a step in, the stamp may be from either side of it: it is
  // within the last tick. A stamp still ahead of the line was made before the clock was set back
  // and is taken once the line gets there, or a newer one comes.
  auto at = util::UtcTime{seconds{static_cast<std::int64_t>(last)}} + st_.line.wall_offset;
  if (stepped) {
    at = now;
  } else if (at > now + seconds{1}) {
    return;
  }
  st_.last_activity_second = last;
  if (st_.last_activity_at && at < *st_.last_activity_at) at = *st_.last_activity_at;
  st_.last_activity_at = at;
}

std::optional<std::int64_t> TimerActor::read_input_idle(util::UtcTime now) {
  if (!in_.check_input_hook) return std::nullopt;
  const auto v = in_.check_input_hook(in_.activity->last_activity_secs.load());
  if (!v) return std::nullopt;
  const auto idle = static_cast<std::int64_t>(std::min<std::uint64_t>(*v, INT64_MAX));
  // Input inside the open chunk: its slot holds the member's work, whatever the counters say.
  if (in_.slots_with_input && st_.slot_id && st_.chunk_started_at && st_.input_noted_slot != st_.slot_id &&
      idle <= whole_secs_between(*st_.chunk_started_at, now)) {
    in_.slots_with_input->add(*st_.slot_id);
    st_.input_noted_slot = st_.slot_id;
  }
  return idle;
}

}  // namespace tembrel::timer
