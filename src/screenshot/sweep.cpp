#include "screenshot/sweep.hpp"

#include <chrono>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "db/models/screenshot.hpp"
#include "util/log.hpp"
#include "util/unicode.hpp"

namespace tembrel::screenshot {
namespace fs = std::filesystem;

namespace {

struct Candidate {
  fs::path path;
  std::int64_t age_secs = 0;
};

// Whole seconds from the last write to now; 0 for a time in the future or one that cannot be read.
std::int64_t age_of(const fs::directory_entry& entry, const util::Clock& clock) {
  std::error_code ec;
  const auto written = entry.last_write_time(ec);
  if (ec) return 0;
  const auto written_utc = std::chrono::file_clock::to_sys(written);
  const auto age = std::chrono::floor<std::chrono::seconds>(clock.now_utc() - written_utc).count();
  return age > 0 ? age : 0;
}

}  // namespace

void sweep_screenshot_files(db::Pool& pool, const fs::path& folder, const util::Clock& clock) {
  auto paths = db::models::screenshot_file_paths(pool);
  if (!paths) {
    log::warn(kSweepTarget, "[screenshot] sweep: could not read the table: {}", paths.error().text());
    return;
  }
  const std::set<std::string> named(paths->begin(), paths->end());

  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    if (ec != std::errc::no_such_file_or_directory)
      log::warn(kSweepTarget, "[screenshot] sweep: could not read {}: {}", folder.string(), ec.message());
    return;
  }
  // The whole listing first, then the deletions.
  std::vector<Candidate> candidates;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;  // what was read so far is still swept
    std::error_code type_ec;
    if (!fs::is_regular_file(it->path(), type_ec)) continue;  // follows links; unreadable ones are skipped
    candidates.push_back({it->path(), age_of(*it, clock)});
  }

  std::size_t deleted = 0;
  for (const auto& c : candidates) {
    if (c.age_secs < ORPHAN_MIN_AGE_SECS) continue;
    if (named.contains(util::to_valid_utf8(c.path.string()))) continue;
    std::error_code rm;
    if (fs::remove(c.path, rm)) {
      ++deleted;
    } else if (rm && rm != std::errc::no_such_file_or_directory) {
      log::warn(kSweepTarget, "[screenshot] sweep: could not delete {}: {}", c.path.string(), rm.message());
    }
  }
  if (deleted > 0)
    log::info(kSweepTarget, "[screenshot] sweep: deleted {} unreferenced file(s) from {}", deleted, folder.string());
}

}  // namespace tembrel::screenshot
