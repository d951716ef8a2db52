#pragma once
// The notification-area icon and its menu: what the start-up builds, and the handlers of menu
// clicks and icon clicks.
#include <expected>
#include <string>
#include <vector>

#include "shell/app_handle.hpp"
#include "shell/tray.hpp"

namespace tembrel::app {

inline constexpr const char* kTrayId = "main";
inline constexpr const char* kTrayTooltip = "Tembrel";

// The eight items and four separators, in display order, as created.
std::vector<shell::MenuEntry> tray_menu_entries();

// Builds the tray, registers TrayState and labels the `show` item. Fails only when the tray or
// its menu cannot be built.
std::expected<void, std::string> build_tray(const shell::AppHandle& app);

void handle_tray_menu_event(const shell::AppHandle& app, const std::string& item_id);
void handle_tray_icon_click(const shell::AppHandle& app, const shell::TrayIconEvent& event);
// The end of the desktop session (a termination signal, the display gone): the tray's Quit, with
// the running timer stopped within its bounded wait and the store closed, then exit code 0. With
// `display_lost` it all happens before the call returns.
void handle_system_quit(const shell::AppHandle& app, bool display_lost);

}  // namespace tembrel::app
