#include "db/held_release.hpp"

namespace tembrel::db {

void HeldReleases::forget(std::int64_t profile_id) {
  std::lock_guard lock(mu_);
  last_release_day_.erase(profile_id);
}

bool HeldReleases::due(std::int64_t profile_id, const std::string& local_date) const {
  std::lock_guard lock(mu_);
  auto it = last_release_day_.find(profile_id);
  return it == last_release_day_.end() || it->second != local_date;
}

void HeldReleases::record(std::int64_t profile_id, const std::string& local_date) {
  std::lock_guard lock(mu_);
  last_release_day_[profile_id] = local_date;
}

}  // namespace tembrel::db
