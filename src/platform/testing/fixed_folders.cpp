#include "platform/testing/fixed_folders.hpp"

namespace tembrel::platform {

namespace fs = std::filesystem;

FixedFolders::FixedFolders(fs::path data_dir, std::string error) : dir_(std::move(data_dir)), error_(std::move(error)) {}

std::expected<fs::path, std::string> FixedFolders::app_data_dir() const {
  if (dir_.empty()) return std::unexpected(error_);
  return dir_;
}
std::expected<fs::path, std::string> FixedFolders::app_local_data_dir() const { return app_data_dir(); }

}  // namespace tembrel::platform
