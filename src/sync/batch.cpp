#include "sync/batch.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "db/models/app_usage.hpp"
#include "db/models/client_id.hpp"
#include "db/models/time_slot_sync.hpp"
#include "db/models/time_slot_upkeep.hpp"
#include "sync/settlement.hpp"
#include "util/local_time.hpp"
#include "util/log.hpp"
#include "util/runtime/runtime.hpp"
#include "util/time_text.hpp"
#include "util/unicode.hpp"

namespace tembrel::sync {
namespace {

using std::chrono::floor;
using std::chrono::seconds;
using util::UtcTime;

using db::models::PendingAppUsage;
using db::models::PendingSlot;

std::int64_t clamp(std::int64_t v, std::int64_t lo, std::int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

std::int64_t whole_secs_between(UtcTime from, UtcTime to) {
  if (to <= from) return 0;
  return floor<seconds>(to - from).count();
}

std::string utc_z(UtcTime t) { return util::format_rfc3339_secs(t); }
std::string utc_offset_secs(UtcTime t) { return util::format_rfc3339_offset(floor<seconds>(t)); }

// The final start or end: the stored instant, or now when it does not parse. Returns whether
// the stored value was kept.
template <class Parsed>
bool checked_instant(std::string_view stored, const Parsed& parsed, std::string_view which, UtcTime now, UtcTime& out) {
  if (!parsed) {
    log::warn(kLogTarget, "[sync] invalid {} format: {}, using now", which, stored);
    out = now;
    return false;
  }
  out = *parsed;
  return true;
}

struct Interval {
  UtcTime start, end;
  bool operator==(const Interval&) const = default;
};

// What of `iv` no accepted WORK interval holds yet: its longest free stretch of at least a whole
// second (the earliest of equal ones); none when everything is held already.
std::optional<Interval> free_part(Interval iv, const std::vector<Interval>& accepted) {
  std::vector<Interval> held;
  for (const auto& a : accepted)
    if (a.start < iv.end && iv.start < a.end) held.push_back(a);
  std::sort(held.begin(), held.end(), [](const Interval& a, const Interval& b) { return a.start < b.start; });
  std::optional<Interval> best;
  auto consider = [&](UtcTime from, UtcTime to) {
    if (whole_secs_between(from, to) < 1) return;
    if (!best || to - from > best->end - best->start) best = Interval{from, to};
  };
  UtcTime cursor = iv.start;
  for (const auto& h : held) {
    consider(cursor, std::min(h.start, iv.end));
    cursor = std::max(cursor, h.end);
  }
  consider(cursor, iv.end);
  return best;
}

// What a slot's application usage turned into.
struct SlotUsage {
  std::vector<api::sync::AppActivityEntry> entries;
  std::vector<std::int64_t> ids;
  std::size_t estimate = 0;
  std::size_t truncated = 0;
  std::size_t dropped = 0;
};

SlotUsage normalise_usage(db::Pool& pool, std::int64_t slot_id, const std::vector<PendingAppUsage>& rows, Interval slot) {
  SlotUsage u;
  for (const auto& row : rows) {
    if (u.entries.size() >= kAppUsageRowsPerSlot) break;
    std::optional<UtcTime> new_start;
    std::int64_t new_duration = 0;
    if (auto start = util::parse_rfc3339(row.started_at)) {
      if (row.duration_secs <= 0) {
        if (*start >= slot.start && *start < slot.end) new_start = floor<seconds>(*start);
      } else {
        UtcTime row_end = slot.end;
        const auto max_secs = std::chrono::duration_cast<seconds>(UtcTime::max() - *start).count();
        if (row.duration_secs < max_secs) row_end = *start + seconds(row.duration_secs);
        const UtcTime s = std::max(*start, slot.start);
        const UtcTime e = std::min(row_end, slot.end);
        new_duration = whole_secs_between(s, e);
        if (new_duration > 0) new_start = s;
      }
    }
    if (!new_start) {
      ++u.dropped;
      if (auto w = db::models::clip_app_usage(pool, row.id, row.started_at, 0); !w)
        log::error(kLogTarget, "[sync] failed to zero out-of-bounds app_usage row {} for slot {}: {}", row.id, slot_id,
                   w.error().text());
      continue;
    }
    const std::string start_text = utc_z(*new_start);
    if (auto w = db::models::clip_app_usage(pool, row.id, start_text, new_duration); !w) {
      log::error(kLogTarget, "[sync] failed to normalize app_usage row {} for slot {}: {}", row.id, slot_id,
                 w.error().text());
      continue;
    }
    api::sync::AppActivityEntry e;
    e.appName = row.app_name;
    const auto title = util::truncate_utf16(row.window_title, kWindowTitleLimitUtf16);
    if (title.size() != row.window_title.size()) ++u.truncated;
    e.windowTitle = std::string(title);
    if (row.url) {
      const auto url = util::truncate_utf16(*row.url, kUrlLimitUtf16);
      if (url.size() != row.url->size()) ++u.truncated;
      e.url = std::string(url);
    }
    e.durationSeconds = new_duration;
    e.startedAt = start_text;
    u.estimate += kEntryOverheadBytes + e.appName.size() + e.windowTitle.size() + (e.url ? e.url->size() : 0);
    u.ids.push_back(row.id);
    u.entries.push_back(std::move(e));
  }
  return u;
}

// The slot's client id as stored: a new one is written and read back, so that a retry never
// sends a second id for the same row.
std::optional<std::string> stored_client_id(db::Pool& pool, const PendingSlot& slot) {
  if (slot.client_id) return slot.client_id;
  return db::models::assign_slot_client_id(pool, slot.id);
}

}  // namespace

bool SlotsAheadOfClock::first_notice(std::int64_t slot_id) {
  std::lock_guard lock(mu_);
  return ids_.insert(slot_id).second;
}

void SlotsAheadOfClock::forget(std::int64_t slot_id) {
  std::lock_guard lock(mu_);
  ids_.erase(slot_id);
}

std::expected<SyncBatch, db::Error> build_sync_batch_now(db::Pool& pool, std::int64_t profile_id,
                                                         std::int64_t idle_timeout_secs, const util::Clock& clock,
                                                         SlotsAheadOfClock* ahead,
                                                         const timer::SlotsWithInput* with_input) {
  SyncBatch batch;
  std::size_t estimate = 0;
  std::vector<Interval> accepted_work;

  enum class Next { Slot, Stop };
  std::int64_t waiting = 0;  // slots of the current read left to wait for the clock
  auto examine = [&](const PendingSlot& slot) -> Next {
    // 2. Size gate; the first slot always passes.
    const std::size_t slot_estimate =
        slot.project_id.size() + slot.started_at.size() + slot.ended_at.size() + kEntryOverheadBytes;
    if (estimate + slot_estimate > SYNC_PAYLOAD_LIMIT_BYTES && !batch.entries.empty()) {
      log::info(kLogTarget, "[sync] payload size limit reached ({}/{}), stopping batch", estimate,
                SYNC_PAYLOAD_LIMIT_BYTES);
      return Next::Stop;
    }
    // 3. Figures in range.
    const std::int64_t activity = clamp(slot.activity_percent, 0, 100);
    const std::int64_t keyboard = clamp(slot.keyboard_percent, 0, activity);
    const std::int64_t mouse = clamp(slot.mouse_percent, 0, activity);
    // 4. An empty WORK slot longer than the idle timeout is idle time nobody kept, unless the
    // input hooks saw the member's input in it: then its counters stalled, and it goes up with
    // its figures as they are.
    if (slot.time_type == "WORK" && slot.is_break == 0 && activity == 0 && slot.tracked_secs == 0 &&
        slot.closed_reason.value_or("") != slot_reason_text(SlotReason::CarriedOver) &&
        slot.duration_secs > idle_timeout_secs &&
        !(with_input && with_input->contains(slot.id))) {
      settle_slot_now(pool, slot_reason_text(SlotReason::ZeroActivityOverTimeout), slot.id, SyncState::Discarded);
      return Next::Slot;
    }
    // 5. Timestamps. Times ahead of the clock are the clock's fault, not the slot's: the slot
    // waits as it is, so that it goes up whole once the clock has passed it.
    const UtcTime now = clock.now_utc();
    const UtcTime limit = now + seconds(kClockSkewToleranceSecs);
    const auto parsed_start = util::parse_rfc3339(slot.started_at);
    const auto parsed_end = util::parse_rfc3339(slot.ended_at);
    if ((parsed_start && *parsed_start > limit) || (parsed_end && *parsed_end > limit)) {
      ++waiting;
      if (!ahead || ahead->first_notice(slot.id))
        log::warn(kLogTarget,
                  "[sync] slot {} lies ahead of the clock (started_at {}, ended_at {}) \u2014 keeping it pending, "
                  "unchanged, until the clock has passed it",
                  slot.id, slot.started_at, slot.ended_at);
      return Next::Slot;
    }
    Interval final_iv{};
    const bool start_kept = checked_instant(slot.started_at, parsed_start, "started_at", now, final_iv.start);
    const bool end_kept = checked_instant(slot.ended_at, parsed_end, "ended_at", now, final_iv.end);
    bool repaired = !(start_kept && end_kept);
    std::int64_t duration = repaired ? whole_secs_between(final_iv.start, final_iv.end) : slot.duration_secs;
    // 6.
    if (duration == 0) {
      log::warn(kLogTarget, "[sync] slot {} has zero duration after timestamp adjustment — discarding", slot.id);
      settle_slot_now(pool, slot_reason_text(SlotReason::ZeroDurationAfterAdjustment), slot.id, SyncState::Discarded);
      return Next::Slot;
    }
    // 7.
    const bool is_break = slot.is_break != 0 || slot.time_type == "BREAK";
    const std::string type = is_break ? "BREAK" : "WORK";
    // 8. Working time another WORK slot of the batch holds already. A second copy of it (a
    // reboot duplicate) is discarded; a slot that holds more goes up with what is its own only,
    // so that no second is sent twice and none is lost.
    if (!is_break) {
      const auto free = free_part(final_iv, accepted_work);
      if (!free) {
        log::warn(kLogTarget,
                  "[sync] slot {} ({}..{}) overlaps an already-accepted WORK slot — discarding reboot duplicate",
                  slot.id, utc_z(final_iv.start), utc_z(final_iv.end));
        settle_slot_now(pool, slot_reason_text(SlotReason::OverlappingWorkDuplicate), slot.id, SyncState::Discarded);
        return Next::Slot;
      }
      if (!(*free == final_iv)) {
        log::warn(kLogTarget, "[sync] slot {} ({}..{}) overlaps an already-accepted WORK slot — clipped to {}..{}",
                  slot.id, utc_z(final_iv.start), utc_z(final_iv.end), utc_z(free->start), utc_z(free->end));
        final_iv = *free;
        duration = whole_secs_between(final_iv.start, final_iv.end);
        repaired = true;
      }
    }
    // 9. The repair is written first, so the slot is sent the same way in every later cycle.
    if (repaired) {
      const std::string s = utc_z(final_iv.start), e = utc_z(final_iv.end);
      if (auto w = db::models::repair_slot_times(pool, slot.id, s, e, duration); !w) {
        log::error(kLogTarget, "[sync] failed to persist timestamp repair for slot {} — skipping this cycle: {}",
                   slot.id, w.error().text());
        return Next::Slot;
      }
      log::warn(kLogTarget, "[sync] slot {} timestamps repaired for sync determinism: started_at={} ended_at={} duration={}s",
                slot.id, s, e, duration);
    }
    // 10. Application usage, clipped to the slot.
    auto usage_rows = db::models::pending_app_usage_of_slot(pool, slot.id);
    if (!usage_rows) {
      log::error(kLogTarget, "[sync] failed to fetch app_usage for slot {}: {} — skipping slot", slot.id,
                 usage_rows.error().text());
      return Next::Slot;
    }
    SlotUsage usage = normalise_usage(pool, slot.id, *usage_rows, final_iv);
    // 11.
    if (usage.truncated > 0)
      log::warn(kLogTarget, "[sync] truncated {} app_usage field(s) for slot {} to server limits", usage.truncated,
                slot.id);
    if (usage.dropped > 0)
      log::warn(kLogTarget, "[sync] dropped {} out-of-bounds app_usage row(s) for slot {}", usage.dropped, slot.id);
    // 12.
    if (estimate + slot_estimate + usage.estimate > SYNC_PAYLOAD_LIMIT_BYTES && !batch.entries.empty()) {
      log::info(kLogTarget, "[sync] payload size limit reached with app_usage, stopping batch");
      return Next::Stop;
    }
    // 13.
    auto client_id = stored_client_id(pool, slot);
    if (!client_id) {
      log::warn(kLogTarget, "[sync] could not store a client id for slot {} — retrying next cycle", slot.id);
      return Next::Slot;
    }
    // 14.
    api::sync::SyncTimeEntry entry;
    entry.projectId = slot.project_id;
    entry.startedAt = util::format_rfc3339_local(final_iv.start, clock.local_zone());
    entry.endedAt = util::format_rfc3339_local(final_iv.end, clock.local_zone());
    entry.startedAtLocalDate = slot.started_at_local_date;
    entry.durationSeconds = duration;
    entry.activityPercent = activity;
    entry.keyboardActivityPercent = keyboard;
    entry.mouseActivityPercent = mouse;
    entry.appActivity = std::move(usage.entries);
    entry.clientId = *client_id;
    entry.type = type;
    if (slot.network_public_ip || slot.network_gateway_mac)
      entry.network = api::sync::SyncNetwork{slot.network_public_ip, slot.network_gateway_mac,
                                             slot.network_unavailability_reason};

    BatchedSlot local;
    local.started_at = utc_offset_secs(final_iv.start);
    local.client_id = *client_id;
    local.app_usage_ids = std::move(usage.ids);
    local.time_type = type;
    local.slot_id = slot.id;
    local.app_activity_count = entry.appActivity.size();
    local.duration_secs = duration;
    local.activity_percent = activity;
    local.is_break = slot.is_break != 0;

    if (!is_break) accepted_work.push_back(final_iv);
    estimate += slot_estimate + usage.estimate;
    batch.entries.push_back(std::move(entry));
    batch.slots.push_back(std::move(local));
    if (ahead) ahead->forget(slot.id);
    return Next::Slot;
  };

  // At most 50 slots are looked at; a slot left waiting for the clock hands its seat on to the
  // next pending one, so a run of them cannot hold every later slot back.
  std::int64_t after_id = 0;
  std::int64_t seats = SYNC_BATCH_LIMIT;
  for (bool first = true; seats > 0; first = false) {
    auto rows = db::models::pending_slots_after(pool, profile_id, after_id, seats);
    if (!rows) {
      if (first) return std::unexpected(rows.error());
      break;  // the batch read so far is whole
    }
    waiting = 0;
    for (const auto& slot : *rows) {
      after_id = slot.id;
      if (examine(slot) == Next::Stop) return batch;
    }
    if (static_cast<std::int64_t>(rows->size()) < seats) break;
    seats = waiting;
  }
  return batch;
}

util::runtime::Task<std::expected<SyncBatch, db::Error>> build_sync_batch(std::shared_ptr<db::Pool> pool,
                                                                          std::int64_t profile_id,
                                                                          std::int64_t idle_timeout_secs,
                                                                          std::shared_ptr<const util::Clock> clock,
                                                                          std::shared_ptr<SlotsAheadOfClock> ahead,
                                                                          std::shared_ptr<const timer::SlotsWithInput> with_input) {
  co_return co_await util::runtime::run_blocking(
      [&] { return build_sync_batch_now(*pool, profile_id, idle_timeout_secs, *clock, ahead.get(), with_input.get()); });
}

std::expected<std::int64_t, db::Error> delete_stale_recovered_stubs(db::Pool& pool, std::int64_t profile_id) {
  return db::models::delete_stale_recovered_stubs(pool, profile_id);
}

}  // namespace tembrel::sync
