#include "db/held_release.hpp"

#include <map>
#include <mutex>

namespace tembrel::db {
namespace {
struct Record {
  std::mutex mu;
  std::map<std::int64_t, std::string> last_release_day;
};
Record& record() {
  static Record r;
  return r;
}
}  // namespace

void forget_held_release(std::int64_t profile_id) {
  auto& r = record();
  std::lock_guard lock(r.mu);
  r.last_release_day.erase(profile_id);
}

bool held_release_due(std::int64_t profile_id, const std::string& local_date) {
  auto& r = record();
  std::lock_guard lock(r.mu);
  auto it = r.last_release_day.find(profile_id);
  return it == r.last_release_day.end() || it->second != local_date;
}

void record_held_release(std::int64_t profile_id, const std::string& local_date) {
  auto& r = record();
  std::lock_guard lock(r.mu);
  r.last_release_day[profile_id] = local_date;
}

}  // namespace tembrel::db
