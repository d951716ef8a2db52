#include "timer/breaks.hpp"

#include <algorithm>

#include "timer/day_boundaries.hpp"
#include "timer/log_targets.hpp"
#include "timer/tick_gaps.hpp"
#include "timer/tick_payload.hpp"
#include "util/log.hpp"

namespace tembrel::timer {

Break::Break(const SlotStore& store, std::shared_ptr<const ActivityRecord> activity, AtomicFlag on_break)
    : store_(store), activity_(std::move(activity)), on_break_(std::move(on_break)) {}

bool Break::begin(const std::string& project, std::int64_t profile_id, util::UtcTime at) {
  const auto slot = insert_break_stub(store_, project, profile_id, at);
  if (!slot) return false;
  st_.break_slot_id = *slot;
  st_.on_break = true;
  on_break_->store(true);
  st_.break_started_at = at;
  st_.break_chunk_started_at = at;
  st_.break_elapsed_secs = 0;
  st_.break_project_id = project;
  return true;
}

void Break::pass(util::UtcTime now, std::int64_t gap) {
  if (gap > OVERNIGHT_GAP_SECS) {
    log::info(kActorTarget, "[timer] abandoned break sleep gap ({}s > {}s) \u2014 excluding from break", gap,
              OVERNIGHT_GAP_SECS);
    const auto shift = std::chrono::seconds{gap};
    if (st_.break_started_at) *st_.break_started_at += shift;
    if (st_.break_chunk_started_at) *st_.break_chunk_started_at += shift;
  } else if (gap >= SLEEP_GAP_SECS) {
    log::info(kActorTarget, "[timer] sleep during break ({}s) \u2014 counted toward break", gap);
  }
  if (st_.break_started_at) st_.break_elapsed_secs = whole_secs_between(*st_.break_started_at, now);
}

bool Break::split_at_midnight(util::UtcTime now, const util::Zone& zone, std::int64_t profile_id) {
  if (!st_.break_chunk_started_at || !st_.break_project_id) return true;
  const auto midnight = midnight_utc_of(now, zone);
  if (*st_.break_chunk_started_at >= midnight) return true;
  if (!finalize_slot(store_, st_.break_slot_id, *st_.break_project_id, *activity_, profile_id,
                     *st_.break_chunk_started_at, midnight, true)) {
    log::error(kActorTarget,
               "[timer] break day rollover: closing the old-day BREAK failed \u2014 keeping the open slot, retrying "
               "next tick");
    return false;
  }
  st_.break_slot_id = insert_break_stub(store_, *st_.break_project_id, profile_id, midnight);
  if (!st_.break_slot_id)
    log::error(kActorTarget,
               "[timer] break day rollover: new-day BREAK stub insert failed \u2014 today's half will be persisted by "
               "the fallback INSERT when the break ends");
  st_.break_chunk_started_at = midnight;
  return true;
}

bool Break::used_up(util::UtcTime now, std::int64_t duration) const {
  return st_.break_started_at && whole_secs_between(*st_.break_started_at, now) >= duration;
}

std::uint64_t Break::remaining(std::int64_t duration) const {
  return st_.break_started_at ? non_negative(duration - st_.break_elapsed_secs) : 0;
}

std::optional<KeptStop> Break::end(util::UtcTime now, std::int64_t profile_id) {
  std::optional<KeptStop> kept;
  if (st_.break_chunk_started_at && st_.break_project_id &&
      !finalize_slot(store_, st_.break_slot_id, *st_.break_project_id, *activity_, profile_id,
                     *st_.break_chunk_started_at, now, true)) {
    KeptStop k;
    k.project_id = *st_.break_project_id;
    k.profile_id = profile_id;
    k.is_break = true;
    k.start = *st_.break_chunk_started_at;
    k.slot_id = st_.break_slot_id;
    k.end = now;
    k.activity = std::make_shared<timer::ActivityRecord>();
    kept = std::move(k);
  }
  st_.break_started_at.reset();
  st_.break_chunk_started_at.reset();
  st_.break_slot_id.reset();
  st_.on_break = false;
  on_break_->store(false);
  st_.break_elapsed_secs = 0;
  st_.break_project_id.reset();
  return kept;
}

}  // namespace tembrel::timer
