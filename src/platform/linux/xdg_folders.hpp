#pragma once
#include "platform/folders.hpp"

namespace tembrel::platform {

// ${XDG_DATA_HOME:-$HOME/.local/share}/io.tembrel.app for both the data and the local directory.
class XdgFolders final : public Folders {
 public:
  std::expected<std::filesystem::path, std::string> app_data_dir() const override;
  std::expected<std::filesystem::path, std::string> app_local_data_dir() const override;
};

// The base data directory from the two variables (empty or relative XDG_DATA_HOME is ignored).
std::expected<std::filesystem::path, std::string> xdg_data_home(const char* xdg_data_home, const char* home);

}  // namespace tembrel::platform
