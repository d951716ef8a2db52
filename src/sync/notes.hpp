#pragma once
// Upload of the profile's unsent work notes, oldest first, one request each.
#include "sync/cycle_context.hpp"

namespace tembrel::sync {

util::runtime::Task<void> sync_pending_notes(CycleContext& ctx);

}  // namespace tembrel::sync
