#include "screenshot/sweep.hpp"

#include <set>
#include <string>
#include <system_error>
#include <variant>

#include "util/log.hpp"

namespace tembrel::screenshot {

void sweep_screenshot_files(db::Pool& pool, const std::filesystem::path& folder) {
  auto rows = pool.fetch_all("SELECT file_path FROM screenshots");
  if (!rows) {
    log::warn(kSweepTarget, "[screenshot] sweep: could not read the table: {}", rows.error().text());
    return;
  }
  std::set<std::string> named;
  for (const auto& r : *rows)
    if (!r.empty())
      if (const auto* p = std::get_if<std::string>(&r[0])) named.insert(*p);

  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) {
    if (ec != std::errc::no_such_file_or_directory)
      log::warn(kSweepTarget, "[screenshot] sweep: could not read {}: {}", folder.string(), ec.message());
    return;
  }
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) {
      log::warn(kSweepTarget, "[screenshot] sweep: could not read {}: {}", folder.string(), ec.message());
      return;
    }
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    const auto path = it->path();
    if (named.contains(path.string())) continue;
    std::error_code rm;
    if (!std::filesystem::remove(path, rm) && rm && rm != std::errc::no_such_file_or_directory)
      log::warn(kSweepTarget, "[screenshot] sweep: could not delete {}: {}", path.string(), rm.message());
  }
}

}  // namespace tembrel::screenshot
