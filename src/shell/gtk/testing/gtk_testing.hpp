#pragma once
// What the desktop tests of the GTK shell do on its main thread besides driving the shell.
#include <functional>
#include <string>
#include <string_view>

#include "shell/types.hpp"

namespace tembrel::shell::gtk {

// Runs the GTK loop until `done` returns true or `timeout_ms` passes; true when done.
bool pump_until(const std::function<bool()>& done, int timeout_ms);
// Writes the current pixels of the shown window titled `title` as a PNG file.
ShellResult<void> capture_window_png(std::string_view title, const std::string& path);

}  // namespace tembrel::shell::gtk
