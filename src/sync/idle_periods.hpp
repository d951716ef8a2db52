#pragma once
// Uploads of idle periods, once their slot exists on the service: right after the slot is
// accepted, and as a catch-up over every pending idle period of the profile's synced slots.
#include <cstdint>
#include <string>

#include "sync/cycle_context.hpp"

namespace tembrel::sync {

util::runtime::Task<void> sync_slot_idle_periods(std::string time_entry_id, std::int64_t slot_id, CycleContext& ctx);
util::runtime::Task<void> sync_pending_idle_periods(CycleContext& ctx);

}  // namespace tembrel::sync
