#pragma once
#include "platform/folders.hpp"

namespace tembrel::platform {

// ${XDG_DATA_HOME:-$HOME/.local/share}/io.tembrel.app for both the data and the local directory,
// logs in ${XDG_STATE_HOME:-$HOME/.local/state}/io.tembrel.app/logs and caches in
// ${XDG_CACHE_HOME:-$HOME/.cache}/io.tembrel.app.
class XdgFolders final : public Folders {
 public:
  std::expected<std::filesystem::path, std::string> app_data_dir() const override;
  std::expected<std::filesystem::path, std::string> app_local_data_dir() const override;
  std::expected<std::filesystem::path, std::string> app_log_dir() const override;
  std::expected<std::filesystem::path, std::string> app_cache_dir() const override;
  // The base directories themselves: ${XDG_DATA_HOME:-$HOME/.local/share} and so on.
  std::expected<std::filesystem::path, std::string> data_root() const override;
  std::expected<std::filesystem::path, std::string> log_root() const override;
  std::expected<std::filesystem::path, std::string> cache_root() const override;
  // The logs folder inside the data directory, where earlier versions wrote.
  std::expected<std::filesystem::path, std::string> old_log_dir() const override;
};

// One XDG base directory: the variable's value when it is an absolute path (an empty or relative
// value is ignored), else $HOME followed by `home_relative` (".local/share", ".config", ...).
// `variable` names the variable in the error.
std::expected<std::filesystem::path, std::string> xdg_base_dir(const char* value, const char* home,
                                                                const char* home_relative, const char* variable);

// The base data directory from the two variables (empty or relative XDG_DATA_HOME is ignored).
std::expected<std::filesystem::path, std::string> xdg_data_home(const char* xdg_data_home, const char* home);

// The same rules for a variable of the process environment ("XDG_CONFIG_HOME", ".config").
std::expected<std::filesystem::path, std::string> xdg_base_dir_from_env(const char* variable, const char* home_relative);

// Removes XDG base-directory variables whose value is not an absolute path from the process
// environment, so that the libraries of the process and the programs it starts follow the same
// rule as this program (they would otherwise write below the working folder). Call it first
// thing in main, before any thread starts.
void drop_relative_xdg_variables();

}  // namespace tembrel::platform
