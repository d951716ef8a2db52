#pragma once
// The notification-area icon and its menu: what the start-up builds, every text it shows, the
// status the timer and the start window give it, and the handlers of menu clicks and icon clicks.
#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings_manifest/settings_manifest.hpp"
#include "shell/app_handle.hpp"
#include "shell/hidden_deliveries.hpp"
#include "shell/tray.hpp"

namespace tembrel::app::state {
struct TrayState;
}

namespace tembrel::app {

inline constexpr const char* kTrayId = "main";
inline constexpr const char* kTrayTooltip = "Tembrel";
// The timer item while the timer is stopped, and while it runs.
inline constexpr std::string_view kStartTimerItem = "Start Timer";
inline constexpr std::string_view kStopTimerItem = "Stop Timer";
// The `show` item while the start window is on screen, and while it is not.
inline constexpr std::string_view kShowItemWhenVisible = "Hide Timer";
inline constexpr std::string_view kShowItemWhenHidden = "Show Tembrel";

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

// "Tembrel — 01:02:03" while running, "Tembrel" otherwise.
std::string tray_tooltip_text(bool running, const std::string& time_str);
// The timer's status on the tray: the timer item's text, the note item enabled while running and
// the tooltip of the tray of `app` (none without one). The status last applied is not applied
// again; one that did not reach the tray is not kept as applied. Fails with the shell's text.
std::expected<void, std::string> show_tray_status(const shell::AppHandle* app, state::TrayState& tray, bool running,
                                                  const std::string& time_str);
// The `show` item's text for the current start-window state.
std::string_view show_item_text(const shell::AppHandle& app);
// Sets the tray's `show` item from is_start_window_visible; nothing without TrayState.
void refresh_tray_toggle_label(const shell::AppHandle& app);
// Shows the tray, or hides it for "dock_only".
void apply_tray_visibility(const shell::AppHandle& app, settings_manifest::DockIconMode mode);

void handle_tray_menu_event(const shell::AppHandle& app, const std::string& item_id);
void handle_tray_icon_click(const shell::AppHandle& app, const shell::TrayIconEvent& event);
// The end of the desktop session (a termination signal, the display gone): the tray's Quit, with
// the running timer stopped within its bounded wait and the store closed, then exit code 0. With
// `display_lost` it all happens before the call returns.
void handle_system_quit(const shell::AppHandle& app, bool display_lost);

}  // namespace tembrel::app
