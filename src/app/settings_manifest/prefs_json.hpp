#pragma once
// The JSON shape of the client preferences, shared by settings.json and the preference commands:
// the readers of the member records and the object the interface receives.
#include <expected>

#include "app/settings_manifest/settings_manifest.hpp"
#include "util/json.hpp"

namespace tembrel::app::settings_manifest {

// "dock_and_menu_bar", "menu_bar_only" or "dock_only"; anything else is an unknown variant.
std::expected<DockIconMode, util::json::JsonError> read_dock_icon_mode(const util::json::Json& v);
// An object (or its array form of up to five elements); absent members take their defaults.
std::expected<ReminderPrefs, util::json::JsonError> read_reminder_prefs(const util::json::Json& v);
// The preferences with their members in their declared order.
util::json::Json client_prefs_json(const ClientPrefs& prefs);

}  // namespace tembrel::app::settings_manifest
