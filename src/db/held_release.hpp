#pragma once
// The sync engine's record of the day each profile last had its held slots released. The cache
// save clears a profile's entry when the policy becomes looser.
#include <cstdint>
#include <string>

namespace tembrel::db {

// Removes the profile's entry (if any).
void forget_held_release(std::int64_t profile_id);
// True when the record has no entry for the profile or the entry is another day.
bool held_release_due(std::int64_t profile_id, const std::string& local_date);
// Records a release made on `local_date` (year-month-day).
void record_held_release(std::int64_t profile_id, const std::string& local_date);

}  // namespace tembrel::db
