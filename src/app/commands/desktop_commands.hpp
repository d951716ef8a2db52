#pragma once
// The desktop side of the command surface: the client preferences, compact mode, the
// data-collection status, start at login, the tray status and the auxiliary window openers.
// Every change of settings.json goes through the store's one locked update, so two commands that
// change different members at the same moment never drop each other's change.
#include <expected>
#include <string>

#include "app/commands/dispatcher.hpp"
#include "app/settings_manifest/settings_manifest.hpp"
#include "app/state/managed_state.hpp"
#include "shell/app_handle.hpp"

namespace tembrel::app::commands {

// The six preferences the preferences window changes as a whole.
struct UiPrefsPatch {
  bool always_on_top = false;
  bool notify_on_screenshot = true;
  bool notify_sound = true;
  bool notify_on_timer_toggle = true;
  settings_manifest::DockIconMode dock_icon_mode = settings_manifest::DockIconMode::dock_and_menu_bar;
  settings_manifest::ReminderPrefs reminders;
};

// An object with all six members (or the array of six in their order); the error is the reader's
// message, such as "missing field `reminders`".
std::expected<UiPrefsPatch, std::string> read_ui_prefs_patch(const Json& value);

Answer cmd_get_client_prefs(const shell::AppHandle& app);
Answer cmd_set_ui_prefs(const shell::AppHandle& app, const Json& patch);
Answer cmd_set_compact_mode(const shell::AppHandle& app, bool compact);
// Six flags from the live tracking settings (the defaults when none are registered).
Json cmd_get_data_collection_status(const shell::AppHandle& app);

// Records the start-at-login choice in settings.json.
std::expected<void, std::string> save_autostart_pref(const shell::AppHandle& app, bool enabled);
Answer cmd_autostart_is_enabled(const shell::AppHandle& app);
Answer cmd_autostart_enable(const shell::AppHandle& app);
Answer cmd_autostart_disable(const shell::AppHandle& app);

// The tray's show_tray_status as the command answers it.
Answer cmd_update_tray_status(const shell::AppHandle* app, state::TrayState& tray, bool running,
                              const std::string& time_str);

}  // namespace tembrel::app::commands
