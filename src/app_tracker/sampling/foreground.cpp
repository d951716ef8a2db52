#include "app_tracker/sampling/foreground.hpp"

#include "util/unicode.hpp"

namespace tembrel::app_tracker::sampling {

std::string file_stem_name(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto dot = last.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return last;
  return last.substr(0, dot);
}

std::string process_display_name(platform::ForegroundWindows& windows, const std::string& executable_path,
                                 const platform::ForegroundWindow* window) {
  if (auto name = windows.desktop_entry_name(executable_path); name && !name->empty()) return *name;
  if (window) {
    if (auto name = windows.desktop_entry_name_for_window(*window); name && !name->empty()) return *name;
  }
  return file_stem_name(executable_path);
}

std::optional<ForegroundSample> sample_foreground_window(platform::ForegroundWindows& windows,
                                                         platform::SampleDeadline deadline) {
  auto w = windows.foreground_window(deadline);
  if (!w) return std::nullopt;
  return sample_window(windows, *w);
}

std::optional<ForegroundSample> sample_window(platform::ForegroundWindows& windows,
                                              const platform::ForegroundWindow& window) {
  const auto* w = &window;  // read as the desktop gave it
  if (w->pid && *w->pid == windows.own_pid()) return ForegroundSample{OWN_APP_NAME, ""};
  std::string title(util::truncate_utf16(util::to_valid_utf8(w->title), MAX_TITLE_UNITS));
  if (!w->pid) {
    // Some programs do not say which process they belong to: their window's class names them.
    if (w->window_class.empty()) return std::nullopt;
    return ForegroundSample{w->window_class, std::move(title)};
  }
  // A process we may not read (another user's) cannot be named.
  auto exe = windows.executable_path(*w->pid);
  if (!exe) return std::nullopt;
  return ForegroundSample{process_display_name(windows, *exe, w), std::move(title)};
}

}  // namespace tembrel::app_tracker::sampling
