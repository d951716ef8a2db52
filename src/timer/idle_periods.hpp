#pragma once
// The idle span the member decided to drop, recorded against the WORK slot it followed so the
// service learns where the member was away.
#include <cstdint>
#include <optional>

#include "db/pool.hpp"
#include "util/clock.hpp"

namespace tembrel::timer {

// Writes one idle_periods row; true when a row was written. `slot_hint` is the slot that was
// open before the idle time and `chunk_secs` the length of the chunk just closed at the idle
// start: an empty chunk (its stub deleted) attaches to the profile's latest earlier WORK slot.
// `refused`, when given, gets the store's error when it refused the row.
bool record_idle_period(std::optional<std::int64_t> slot_hint, db::Pool& pool, std::int64_t profile_id,
                        std::int64_t chunk_secs, util::UtcTime idle_start, util::UtcTime idle_end,
                        std::optional<db::Error>* refused = nullptr);

}  // namespace tembrel::timer
