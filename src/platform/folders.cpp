#include "platform/folders.hpp"

namespace tembrel::platform {

std::expected<std::filesystem::path, std::string> Folders::app_log_dir() const {
  auto d = app_local_data_dir();
  if (!d) return d;
  return *d / "logs";
}

FixedFolders::FixedFolders(std::filesystem::path data_dir, std::string error)
    : dir_(std::move(data_dir)), error_(std::move(error)) {}

std::expected<std::filesystem::path, std::string> FixedFolders::app_data_dir() const {
  if (dir_.empty()) return std::unexpected(error_);
  return dir_;
}
std::expected<std::filesystem::path, std::string> FixedFolders::app_local_data_dir() const { return app_data_dir(); }

}  // namespace tembrel::platform
