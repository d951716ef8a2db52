#pragma once
// The time-slot stage of the cycle: one batch posted, the answer matched to the slots and
// settled, the accepted slots' screenshots and idle periods uploaded at once; a refused batch
// retried entry by entry or decided as a whole.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "api/sync/records.hpp"
#include "db/models/tracking_settings.hpp"
#include "sync/batch.hpp"
#include "sync/cycle_context.hpp"

namespace tembrel::sync {

struct TimeEntryStage {
  std::int64_t idle_timeout_secs = 300;
  db::models::AllowedApps allowed_apps = db::models::AllowedApps::ALL;
  std::uint32_t consecutive_failures = 0;
  std::uint64_t synced_count = 0;  // slots marked synced by this stage
  std::shared_ptr<SlotsAheadOfClock> ahead_of_clock;  // kept across cycles
  std::shared_ptr<const timer::SlotsWithInput> slots_with_input;
};

// Whether the stage ended the cycle, and if so whether the cycle failed.
struct StageEnd {
  bool ends_cycle = false;
  bool failed = false;
};

util::runtime::Task<StageEnd> upload_time_entries(CycleContext& ctx, TimeEntryStage& stage);

// Marks the slots whose entries were accepted and decides the refused ones; the (slot id,
// time-entry id) pairs marked synced, in marking order.
util::runtime::Task<std::vector<std::pair<std::int64_t, std::string>>> apply_entry_results(
    const api::sync::SyncTimeEntriesResponse& answer, const std::vector<BatchedSlot>& slots, CycleContext& ctx);

// Posts each entry alone; the cycle's failed flag.
util::runtime::Task<bool> retry_entries_individually(const SyncBatch& batch, const api::ApiError& batch_error,
                                                     CycleContext& ctx, TimeEntryStage& stage);

}  // namespace tembrel::sync
