#pragma once
// Start at login as an XDG autostart entry.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace tembrel::platform {

struct AutostartEntry {
  std::string identifier;  // file name: <identifier>.desktop
  std::string name;        // Name=
  std::string exec_path;   // the program to start
  std::vector<std::string> args;
};

// ${XDG_CONFIG_HOME:-$HOME/.config}/autostart
std::expected<std::filesystem::path, std::string> autostart_dir();

// The desktop entry text, with the command line quoted so that no part of a path or argument
// is taken as a field code or split.
std::string autostart_entry_text(const AutostartEntry& entry);

std::expected<void, std::string> autostart_enable(const std::filesystem::path& dir, const AutostartEntry& entry);
std::expected<void, std::string> autostart_disable(const std::filesystem::path& dir, const std::string& identifier);
std::expected<bool, std::string> autostart_is_enabled(const std::filesystem::path& dir, const std::string& identifier);

// The running program's own executable.
std::expected<std::string, std::string> current_executable();

}  // namespace tembrel::platform
