#include "timer/idle_periods.hpp"

#include "db/models/idle_period.hpp"
#include "db/models/time_slot.hpp"
#include "timer/day_boundaries.hpp"
#include "timer/log_targets.hpp"
#include "timer/slot_writes.hpp"
#include "util/log.hpp"
#include "util/uuid.hpp"

namespace tembrel::timer {
namespace {

constexpr std::string_view kSkipped = "[timer] idle period skipped: no persisted work slot to attach to";

}  // namespace

bool record_idle_period(std::optional<std::int64_t> slot_hint, db::Pool& pool, std::int64_t profile_id,
                        std::int64_t chunk_secs, util::UtcTime idle_start, util::UtcTime idle_end,
                        std::optional<db::Error>* refused) {
  const auto start = truncate_to_whole_seconds(idle_start);
  const auto end = truncate_to_whole_seconds(idle_end);
  const auto start_text = datetime_to_rfc3339_secs(start);
  std::int64_t slot = 0;
  if (chunk_secs > 0) {
    if (!slot_hint) {
      log::info(kActorTarget, "{}", kSkipped);
      return false;
    }
    slot = *slot_hint;
  } else {
    auto id = db::models::latest_work_slot_started_by(pool, profile_id, start_text);
    if (!id || !*id) {
      log::info(kActorTarget, "{}", kSkipped);
      return false;
    }
    slot = **id;
  }
  const auto d = whole_secs_between(start, end);
  if (d <= 0) return false;
  if (auto r = db::models::insert_idle_period(pool, {slot, start_text, datetime_to_rfc3339_secs(end), d,
                                                     util::new_uuid_v4()});
      !r) {
    log::warn(kActorTarget, "[timer] failed to save idle period: {}", r.error().text());
    if (refused) *refused = r.error();
    return false;
  }
  log::info(kActorTarget, "[timer] idle period recorded: duration={}s slot={}", d, slot);
  return true;
}

}  // namespace tembrel::timer
