#include "platform/folders.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

namespace tembrel::platform {

namespace fs = std::filesystem;

std::expected<fs::path, std::string> Folders::app_log_dir() const {
  auto d = app_local_data_dir();
  if (!d) return d;
  return *d / "logs";
}

std::expected<fs::path, std::string> Folders::app_cache_dir() const {
  auto d = app_local_data_dir();
  if (!d) return d;
  return *d / "cache";
}

std::expected<bool, std::string> move_folder_once(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(from, ec)) || fs::exists(fs::symlink_status(to, ec))) return false;
  // Each missing parent is made private, as a fresh start would make it.
  fs::path parent;
  for (const auto& part : to.parent_path()) {
    parent /= part;
    if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST)
      return std::unexpected(fmt::format("cannot create {}: {} (os error {})", parent.string(), std::strerror(errno), errno));
  }
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  if (errno != EXDEV)
    return std::unexpected(fmt::format("cannot move {} to {}: {} (os error {})", from.string(), to.string(),
                                       std::strerror(errno), errno));
  // Another file system: copy, then remove the old folder only once the copy is whole.
  fs::copy(from, to, fs::copy_options::recursive, ec);
  if (ec) {
    fs::remove_all(to);
    return std::unexpected(fmt::format("cannot copy {} to {}: {}", from.string(), to.string(), ec.message()));
  }
  fs::remove_all(from, ec);
  return true;
}

}  // namespace tembrel::platform
