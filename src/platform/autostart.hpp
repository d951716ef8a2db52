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

// Writes the entry into `dir` (a temporary file renamed into place). `dir` is judged from its
// parent, the configuration base folder, down as the program's own folders are (made 0700 when
// missing, the member's own, never a link, below a base folder no one else may write to); a
// folder that fails, like an entry that would not start the program, is refused: nothing is
// written, the reason is logged and is the error.
std::expected<void, std::string> autostart_enable(const std::filesystem::path& dir, const AutostartEntry& entry);
std::expected<void, std::string> autostart_disable(const std::filesystem::path& dir, const std::string& identifier);
std::expected<bool, std::string> autostart_is_enabled(const std::filesystem::path& dir, const std::string& identifier);

// The running program's own executable.
std::expected<std::string, std::string> current_executable();

}  // namespace tembrel::platform
