#include "app/commands/desktop_commands.hpp"

#include <array>

#include <fmt/format.h>

#include "app/app_services.hpp"
#include "app/commands/managed.hpp"
#include "app/commands/tables.hpp"
#include "app/process_state.hpp"
#include "app/settings_manifest/prefs_json.hpp"
#include "app/tray.hpp"
#include "app/windows.hpp"
#include "db/models/runtime_settings.hpp"
#include "shell/events.hpp"
#include "util/json.hpp"
#include "util/log.hpp"
#include "util/log_targets.hpp"
#include "util/result.hpp"

namespace tembrel::app::commands {
namespace {

namespace sm = settings_manifest;
namespace json = util::json;

constexpr std::array<std::string_view, 6> kPatchFields = {"always_on_top", "notify_on_screenshot", "notify_sound",
                                                         "notify_on_timer_toggle", "dock_icon_mode", "reminders"};

std::expected<UiPrefsPatch, json::JsonError> read_patch(const Json& v) {
  auto o = TEMBREL_TRY(json::ObjectReader::open_record(v, "struct UiPrefsPatch", kPatchFields));
  UiPrefsPatch p;
  p.always_on_top = TEMBREL_TRY(o.required<bool>("always_on_top"));
  p.notify_on_screenshot = TEMBREL_TRY(o.required<bool>("notify_on_screenshot"));
  p.notify_sound = TEMBREL_TRY(o.required<bool>("notify_sound"));
  p.notify_on_timer_toggle = TEMBREL_TRY(o.required<bool>("notify_on_timer_toggle"));
  p.dock_icon_mode = TEMBREL_TRY(o.required_with("dock_icon_mode", &sm::read_dock_icon_mode));
  p.reminders = TEMBREL_TRY(o.required_with("reminders", &sm::read_reminder_prefs));
  return p;
}

const platform::Folders& folders(const shell::AppHandle& app) { return *services(app)->folders; }

std::expected<void, std::string> update_client(const shell::AppHandle& app,
                                               const std::function<void(sm::ClientPrefs&)>& change) {
  const auto svc = services(app);
  return sm::update_settings_manifest(
      *svc->state->settings_writes, *svc->folders, [&](sm::SettingsManifest& m) { change(m.client); }, *svc->clock);
}

std::shared_ptr<shell::Autostart> autostart_of(const shell::AppHandle& app) { return app.autostart(); }

constexpr std::string_view kNoAutostart = "the start-at-login plug-in is not available";

}  // namespace

std::expected<UiPrefsPatch, std::string> read_ui_prefs_patch(const Json& value) {
  auto p = read_patch(value);
  if (!p) return std::unexpected(p.error().text());
  return *p;
}

Answer cmd_get_client_prefs(const shell::AppHandle& app) {
  auto prefs = sm::load_client_prefs(folders(app));
  if (!prefs) return reject(prefs.error());
  return sm::client_prefs_json(*prefs);
}

Answer cmd_set_ui_prefs(const shell::AppHandle& app, const Json& patch_value) {
  auto patch = read_ui_prefs_patch(patch_value);
  if (!patch) return reject(fmt::format("invalid args `patch` for command `cmd_set_ui_prefs`: {}", patch.error()));
  const UiPrefsPatch p = *patch;
  TEMBREL_TRY_VOID(null_or_reject(update_client(app, [&](sm::ClientPrefs& c) {
    c.always_on_top = p.always_on_top;
    c.notify_on_screenshot = p.notify_on_screenshot;
    c.notify_sound = p.notify_sound;
    c.notify_on_timer_toggle = p.notify_on_timer_toggle;
    c.dock_icon_mode = p.dock_icon_mode;
    c.reminders = p.reminders;
  })));
  if (auto main = app.get_window("main")) {
    if (auto r = main->set_always_on_top(p.always_on_top); !r)
      log::warn(log::kCommandsTarget, "[prefs] set_always_on_top failed: {}", r.error().text());
  }
  apply_tray_visibility(app, p.dock_icon_mode);
  (void)app.emit(shell::events::kClientPrefsChanged, Json(nullptr));
  return Json(nullptr);
}

Answer cmd_set_compact_mode(const shell::AppHandle& app, bool compact) {
  TEMBREL_TRY_VOID(null_or_reject(update_client(app, [compact](sm::ClientPrefs& c) { c.compact_mode = compact; })));
  return null_or_reject(apply_compact_mode(app, compact));
}

Json cmd_get_data_collection_status(const shell::AppHandle& app) {
  db::models::TrackingSettings s;
  if (auto live = app.try_state<db::models::RuntimeSettings>()) s = live->get();
  Json out = Json::object();
  out["screenshots"] = s.screenshots_enabled;
  out["activity"] = true;
  out["apps"] = s.app_tracking_enabled;
  out["urls"] = s.app_tracking_enabled;
  out["full_url"] = s.full_url_tracking_enabled;
  out["network_info"] = s.location_tracking_enabled;
  return out;
}

std::expected<void, std::string> save_autostart_pref(const shell::AppHandle& app, bool enabled) {
  return update_client(app, [enabled](sm::ClientPrefs& c) { c.autostart_enabled = enabled; });
}

Answer cmd_autostart_is_enabled(const shell::AppHandle& app) {
  auto autostart = autostart_of(app);
  if (!autostart) return reject(std::string(kNoAutostart));
  auto enabled = autostart->is_enabled();
  if (!enabled) return reject(enabled.error().text());
  // The file follows the system entry (the member may have switched it off in the desktop's
  // own settings); a failure to record that changes nothing about the answer.
  (void)save_autostart_pref(app, *enabled);
  return Json(*enabled);
}

Answer cmd_autostart_enable(const shell::AppHandle& app) {
  auto autostart = autostart_of(app);
  if (!autostart) return reject(std::string(kNoAutostart));
  if (auto r = autostart->enable(); !r) return reject(r.error().text());
  return null_or_reject(save_autostart_pref(app, true));
}

Answer cmd_autostart_disable(const shell::AppHandle& app) {
  auto autostart = autostart_of(app);
  if (!autostart) return reject(std::string(kNoAutostart));
  if (auto r = autostart->disable(); !r) return reject(r.error().text());
  return null_or_reject(save_autostart_pref(app, false));
}

Answer cmd_update_tray_status(const shell::AppHandle* app, state::TrayState& tray, bool running,
                              const std::string& time_str) {
  return null_or_reject(show_tray_status(app, tray, running, time_str));
}

namespace {

// Every body here but the tray's works on the application; without one (tests of the table
// alone) the command answers that it is not available.
template <class F>
auto on_app(F f) {
  return [f](const CommandCall& c, const CommandEnv& e, auto&&... taken) -> Answer {
    if (!e.app) return not_available(c, e);
    return f(*e.app, std::forward<decltype(taken)>(taken)...);
  };
}

using App = const shell::AppHandle&;

}  // namespace

std::vector<Command> desktop_commands() {
  return {
      command("cmd_open_about_window", Runs::Async, takes(), answers("null"),
              on_app([](App app) { return null_or_reject(open_about_window(app)); })),
      command("cmd_open_preferences_window", Runs::Async, takes(), answers("null"),
              on_app([](App app) { return null_or_reject(open_preferences_window(app)); })),
      command("cmd_get_client_prefs", Runs::Async, takes(), answers("ClientPrefs"),
              on_app([](App app) { return cmd_get_client_prefs(app); })),
      command("cmd_set_ui_prefs", Runs::Async, takes(record("patch", "UiPrefsPatch")), answers("null"),
              on_app([](App app, const Json& patch) { return cmd_set_ui_prefs(app, patch); })),
      command("cmd_set_compact_mode", Runs::Async, takes(flag("compact")), answers("null"),
              on_app([](App app, bool compact) { return cmd_set_compact_mode(app, compact); })),
      command("cmd_get_data_collection_status", Runs::Async, takes(), answers("DataCollectionStatus"),
              on_app([](App app) -> Answer { return cmd_get_data_collection_status(app); })),
      command("cmd_update_tray_status", Runs::Async, takes(managed::tray, flag("isRunning"), text("timeStr")),
              answers("null"),
              [](const CommandCall&, const CommandEnv& e, std::shared_ptr<state::TrayState> tray, bool running,
                 const std::string& time_str) { return cmd_update_tray_status(e.app.get(), *tray, running, time_str); }),
      command("cmd_autostart_enable", Runs::Async, takes(), answers("null"),
              on_app([](App app) { return cmd_autostart_enable(app); })),
      command("cmd_autostart_disable", Runs::Async, takes(), answers("null"),
              on_app([](App app) { return cmd_autostart_disable(app); })),
      command("cmd_autostart_is_enabled", Runs::Async, takes(), answers("boolean"),
              on_app([](App app) { return cmd_autostart_is_enabled(app); })),
  };
}

}  // namespace tembrel::app::commands
