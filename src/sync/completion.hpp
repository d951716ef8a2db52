#pragma once
// The end of a cycle that got as far as the time slots: usage rows that will never be sent
// are tidied, stale stubs go, and when a slot was synced the interface hears of it and the
// rows that ran out of attempts get a fresh set.
#include <cstdint>
#include <memory>

#include "db/pool.hpp"
#include "sync/cycle_context.hpp"

namespace tembrel::sync {

util::runtime::Task<void> complete_sync_cycle(std::shared_ptr<db::Pool> pool, const EmitAll& emit_all,
                                              std::uint64_t synced_count, std::int64_t profile_id,
                                              const util::Clock& clock);

}  // namespace tembrel::sync
