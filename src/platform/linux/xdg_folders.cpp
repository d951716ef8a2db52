#include "platform/linux/xdg_folders.hpp"

#include <cstdlib>

namespace tembrel::platform {

std::expected<std::filesystem::path, std::string> xdg_data_home(const char* xdg, const char* home) {
  // The base-directory rules ignore a relative value.
  if (xdg && *xdg && xdg[0] == '/') return std::filesystem::path(xdg);
  if (home && *home && home[0] == '/') return std::filesystem::path(home) / ".local" / "share";
  return std::unexpected(std::string("could not determine the data directory: neither XDG_DATA_HOME nor HOME is an absolute path"));
}

std::expected<std::filesystem::path, std::string> XdgFolders::app_data_dir() const {
  auto base = xdg_data_home(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
  if (!base) return base;
  return *base / kAppIdentifier;
}

std::expected<std::filesystem::path, std::string> XdgFolders::app_local_data_dir() const { return app_data_dir(); }

std::shared_ptr<Folders> make_xdg_folders() { return std::make_shared<XdgFolders>(); }

}  // namespace tembrel::platform
