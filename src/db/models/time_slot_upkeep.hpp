#pragma once
// The time_slots statements that tidy the store: the recovery of a session that ended without
// closing its slots, the removal of empty stubs and old slots, and the sign-out's removal of
// what was never sent.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "db/pool.hpp"

namespace tembrel::db::models {

// At start-up, for the profile's slots a crashed session left open (`now` a whole-second UTC
// text): its break stubs end at `now` and become Pending; its work stubs become Pending as they
// are. Each gives how many rows it changed.
std::expected<std::int64_t, Error> finalize_stale_break_stubs(Pool& pool, std::int64_t profile_id,
                                                              const std::string& now);
std::expected<std::int64_t, Error> release_stale_work_slots(Pool& pool, std::int64_t profile_id);

// Deletes the profile's Pending WORK slots of no length that ended (or started) more than ten
// minutes before `now`, or before SQLite's own clock in the second form; the number deleted.
std::expected<std::int64_t, Error> delete_stale_recovered_stubs(Pool& pool, std::int64_t profile_id,
                                                                const std::string& now);
std::expected<std::int64_t, Error> delete_stale_recovered_stubs(Pool& pool, std::int64_t profile_id);

// The hourly clean-up across profiles. Pending and Stub WORK slots of no length that ended more
// than ten minutes ago go, except the open one (`open_slot_id`, -1 for none).
std::expected<std::int64_t, Error> delete_stale_empty_slots(Pool& pool, std::int64_t open_slot_id);
// The Pending slots out of attempts that ended more than seven days ago: how many, and their seconds.
struct AbandonedWork {
  std::int64_t count = 0;
  std::int64_t seconds = 0;
};
std::expected<AbandonedWork, Error> abandoned_work(Pool& pool);
// Deletes Synced slots older than a day with nothing unsent left, and abandoned and Discarded
// slots older than seven days: at most `limit` of them with ids above `after_id`, lowest first, in
// one statement of its own. The ids deleted, ascending; fewer than `limit` when none is left.
std::expected<std::vector<std::int64_t>, Error> delete_old_slots_after(Pool& pool, std::int64_t after_id,
                                                                       std::int64_t limit);

}  // namespace tembrel::db::models
