#include "platform/linux/xdg_folders.hpp"

#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

namespace tembrel::platform {

std::expected<std::filesystem::path, std::string> xdg_base_dir(const char* value, const char* home,
                                                                const char* home_relative, const char* variable) {
  // The base-directory rules ignore a relative value.
  if (value && value[0] == '/') return std::filesystem::path(value);
  if (home && home[0] == '/') return std::filesystem::path(home) / home_relative;
  const std::string_view var(variable);
  const char* kind = var == "XDG_DATA_HOME"     ? "data"
                     : var == "XDG_STATE_HOME"  ? "state"
                     : var == "XDG_CACHE_HOME"  ? "cache"
                     : var == "XDG_CONFIG_HOME" ? "configuration"
                                                : variable;
  return std::unexpected(
      fmt::format("could not determine the {} directory: neither {} nor HOME is an absolute path", kind, variable));
}

std::expected<std::filesystem::path, std::string> xdg_data_home(const char* xdg, const char* home) {
  return xdg_base_dir(xdg, home, ".local/share", "XDG_DATA_HOME");
}

std::expected<std::filesystem::path, std::string> xdg_base_dir_from_env(const char* variable, const char* home_relative) {
  return xdg_base_dir(std::getenv(variable), std::getenv("HOME"), home_relative, variable);
}

namespace {
std::expected<std::filesystem::path, std::string> data_base() { return xdg_base_dir_from_env("XDG_DATA_HOME", ".local/share"); }
std::expected<std::filesystem::path, std::string> state_base() { return xdg_base_dir_from_env("XDG_STATE_HOME", ".local/state"); }
std::expected<std::filesystem::path, std::string> cache_base() { return xdg_base_dir_from_env("XDG_CACHE_HOME", ".cache"); }

std::expected<std::filesystem::path, std::string> app_folder(std::expected<std::filesystem::path, std::string> base) {
  if (!base) return base;
  return *base / kAppIdentifier;
}
}  // namespace

std::expected<std::filesystem::path, std::string> XdgFolders::app_data_dir() const { return app_folder(data_base()); }
std::expected<std::filesystem::path, std::string> XdgFolders::data_root() const { return data_base(); }
std::expected<std::filesystem::path, std::string> XdgFolders::log_root() const { return state_base(); }
std::expected<std::filesystem::path, std::string> XdgFolders::cache_root() const { return cache_base(); }

std::expected<std::filesystem::path, std::string> XdgFolders::app_local_data_dir() const { return app_data_dir(); }

std::expected<std::filesystem::path, std::string> XdgFolders::app_log_dir() const {
  auto d = app_folder(state_base());
  if (!d) return d;
  return *d / "logs";
}

std::expected<std::filesystem::path, std::string> XdgFolders::app_cache_dir() const {
  return app_folder(cache_base());
}

std::expected<std::filesystem::path, std::string> XdgFolders::old_log_dir() const {
  auto d = app_data_dir();
  if (!d) return d;
  return *d / "logs";
}

void drop_relative_xdg_variables() {
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
    const char* v = std::getenv(name);
    if (v && v[0] != '/') ::unsetenv(name);
  }
}

std::shared_ptr<Folders> make_xdg_folders() { return std::make_shared<XdgFolders>(); }

}  // namespace tembrel::platform
