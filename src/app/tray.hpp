#pragma once
// The notification-area icon and its menu: what the start-up builds, and the handlers of menu
// clicks and icon clicks.
#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include "shell/app_handle.hpp"
#include "shell/hidden_deliveries.hpp"
#include "shell/tray.hpp"

namespace tembrel::app {

inline constexpr const char* kTrayId = "main";
inline constexpr const char* kTrayTooltip = "Tembrel";

// The eight items and four separators, in display order, as created.
std::vector<shell::MenuEntry> tray_menu_entries();

// The tray's status comes from the timer's ticks to `main` (its page sends it on a change of the
// running state, else at most every 10 s, measured by the page itself), and a hidden main draws
// nothing else of them. So a hidden main is given a tick when the tray's running state, the break
// or the project changes, or once the page's 10 s have surely passed since the last it was given
// (the ticks come on the second: ten seconds and a half make it every eleventh); the newest of the
// others reaches it as it is shown.
inline constexpr auto kHiddenTickSpacing = std::chrono::milliseconds{10'500};
bool tray_needs_tick(const shell::JsonValue* last, shell::DeliveryClock::duration since_last,
                     const shell::JsonValue& next);

// Builds the tray, registers TrayState and labels the `show` item, and holds back from a hidden
// main the ticks the tray does not need. Fails only when the tray or its menu cannot be built.
std::expected<void, std::string> build_tray(const shell::AppHandle& app);

void handle_tray_menu_event(const shell::AppHandle& app, const std::string& item_id);
void handle_tray_icon_click(const shell::AppHandle& app, const shell::TrayIconEvent& event);
// The end of the desktop session (a termination signal, the display gone): the tray's Quit, with
// the running timer stopped within its bounded wait and the store closed, then exit code 0. With
// `display_lost` it all happens before the call returns.
void handle_system_quit(const shell::AppHandle& app, bool display_lost);

}  // namespace tembrel::app
