#pragma once
// The sync engine's record of the day each profile last had its held slots released. The cache
// save clears a profile's entry when the policy becomes looser. The program keeps one for its
// run, made at start-up and handed to the sync engine and to every settings-cache save.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace tembrel::db {

class HeldReleases {
 public:
  // Removes the profile's entry (if any).
  void forget(std::int64_t profile_id);
  // True when the record has no entry for the profile or the entry is another day.
  bool due(std::int64_t profile_id, const std::string& local_date) const;
  // Records a release made on `local_date` (year-month-day).
  void record(std::int64_t profile_id, const std::string& local_date);

 private:
  mutable std::mutex mu_;
  std::map<std::int64_t, std::string> last_release_day_;
};

}  // namespace tembrel::db
