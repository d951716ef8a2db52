#pragma once
// The batch builder: the profile's oldest finished, unsent slots as the entries of one sync-v2
// request, each checked and repaired first (figures clamped, timestamps repaired, duplicates and
// empty slots discarded, usage clipped to the slot), with every repair written back so that a
// slot is always sent the same way.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "api/sync/records.hpp"
#include "db/error.hpp"
#include "db/pool.hpp"
#include "timer/slots_with_input.hpp"
#include "util/clock.hpp"
#include "util/runtime/task.hpp"

namespace tembrel::sync {

inline constexpr std::int64_t SYNC_BATCH_LIMIT = 50;
inline constexpr std::size_t SYNC_PAYLOAD_LIMIT_BYTES = 1'000'000;
inline constexpr std::size_t kEntryOverheadBytes = 50;
inline constexpr std::int64_t kClockSkewToleranceSecs = 300;
inline constexpr std::size_t kAppUsageRowsPerSlot = 100;
inline constexpr std::size_t kWindowTitleLimitUtf16 = 1000;
inline constexpr std::size_t kUrlLimitUtf16 = 2000;
inline constexpr std::int64_t kDefaultIdleTimeoutSecs = 300;

// The local side of one entry, for matching answers and for failure reports.
struct BatchedSlot {
  std::string started_at;  // UTC, whole seconds, "+00:00"
  std::string client_id;
  std::vector<std::int64_t> app_usage_ids;
  std::string time_type;  // "WORK" or "BREAK"
  std::int64_t slot_id = 0;
  std::size_t app_activity_count = 0;
  std::int64_t duration_secs = 0;
  std::int64_t activity_percent = 0;
  bool is_break = false;
  bool operator==(const BatchedSlot&) const = default;
};

// Two lists of equal length in the same order.
struct SyncBatch {
  std::vector<api::sync::SyncTimeEntry> entries;
  std::vector<BatchedSlot> slots;
};

// The slots the builder has named as lying ahead of the clock, so that a slot waiting for the
// clock to pass it is named once, not in every cycle. The sync actor keeps one for its life.
class SlotsAheadOfClock {
 public:
  // True the first time for a slot (until it is forgotten).
  bool first_notice(std::int64_t slot_id);
  // The slot no longer waits (it was taken into a batch).
  void forget(std::int64_t slot_id);

 private:
  std::mutex mu_;
  std::set<std::int64_t> ids_;
};

// The blocking body. `idle_timeout_secs` is the cached setting (300 when none). A slot whose
// start or end lies beyond now + 300 s was written by a clock that ran ahead (or was set back
// since): it stays pending as it is, no repair and no attempt, until the clock has passed it, and
// is named in one warning (once per slot with `ahead`, every time without). Slots waiting so do
// not take the seats of later slots in the batch.
// An empty WORK slot in which the input hooks saw input (`with_input`) is sent, not discarded. A
// WORK slot that overlaps one already in the batch is sent with its part outside it (the longest
// one when it reaches past it on both sides), as a repair, and discarded when nothing is left.
std::expected<SyncBatch, db::Error> build_sync_batch_now(db::Pool& pool, std::int64_t profile_id,
                                                         std::int64_t idle_timeout_secs, const util::Clock& clock,
                                                         SlotsAheadOfClock* ahead = nullptr,
                                                         const timer::SlotsWithInput* with_input = nullptr);

// The same on the blocking pool. Only the slot query can fail; every later failure is handled
// per slot.
util::runtime::Task<std::expected<SyncBatch, db::Error>> build_sync_batch(std::shared_ptr<db::Pool> pool,
                                                                          std::int64_t profile_id,
                                                                          std::int64_t idle_timeout_secs,
                                                                          std::shared_ptr<const util::Clock> clock,
                                                                          std::shared_ptr<SlotsAheadOfClock> ahead = {},
                                                                          std::shared_ptr<const timer::SlotsWithInput> with_input = {});

// Deletes the profile's zero-duration WORK stubs older than ten minutes; the number deleted.
std::expected<std::int64_t, db::Error> delete_stale_recovered_stubs(db::Pool& pool, std::int64_t profile_id);

}  // namespace tembrel::sync
