#include "app/windows.hpp"

#include <optional>

#include <fmt/format.h>

#include "app/app_services.hpp"
#include "app/gui_resources.hpp"
#include "app/log_targets.hpp"
#include "app/state/managed_state.hpp"
#include "app/tray.hpp"
#include "shell/events.hpp"
#include "timer/log_targets.hpp"
#include "timer/shell_ui.hpp"
#include "util/log.hpp"
#include "util/log_targets.hpp"
#include "util/url.hpp"

namespace tembrel::app {
namespace {

constexpr std::string_view kWelcomeTarget = "tembrel_lib::app::welcome";

// Where a window's opener logs: the module of its command.
std::string_view opener_target(std::string_view label) {
  if (label == "notes") return kNotesTarget;
  if (label == "report") return kReportTarget;
  return log::kCommandsTarget;
}

bool signed_in(const shell::AppHandle& app) {
  auto s = app.try_state<state::SignedIn>();
  return s && s->get();
}

// Brings an open window forward; every step may fail on its own without stopping the next.
void bring_forward(const shell::Window& w) {
  (void)w.show();
  (void)w.unminimize();
  (void)w.set_focus();
}

// The announcement and the interface-resource check that precede every build of a row's window.
void announce_build(const shell::AppHandle& app, const manifest::WindowDefinition& def, std::string_view log_target) {
  log::info(log_target, "[window] creating '{}' webview", def.label);
  check_gui_handle_usage(app, def.check_label);
}

// Whether a window at `url` waits on the standby page of its row.
bool is_parked(const shell::ShellResult<std::string>& url, const manifest::WindowDefinition& def) {
  return !def.standby.empty() && url && url->ends_with(def.standby);
}

// Points a page at another of its routes without a new page: the screen changes in the page
// already there, so nothing waits for a request while the window comes up (a new page in a
// window being shown costs the engine up to half a second), and scripts sent after it run after
// it, in the same page.
void switch_in_place(const shell::Window& w, std::string_view route) {
  const std::string literal = shell::JsonValue(std::string(route)).dump(-1, ' ', true, shell::JsonValue::error_handler_t::replace);
  (void)w.eval(fmt::format("history.replaceState(null, \"\", {});dispatchEvent(new PopStateEvent(\"popstate\"));", literal));
}

}  // namespace

std::expected<void, std::string> open_auxiliary_window(const shell::AppHandle& app,
                                                       const manifest::WindowDefinition& def, std::string route,
                                                       std::string_view log_target) {
  if (auto w = app.get_window(def.label)) {
    // A window kept ready gets its screen as it comes up.
    if (!def.standby.empty() && is_parked(w->url(), def)) switch_in_place(*w, route);
    (void)w->show();
    (void)w->set_focus();
    return {};
  }
  announce_build(app, def, log_target);
  auto built = app.build_window(manifest::window_options(def, std::move(route)));
  if (!built) return std::unexpected(built.error().text());
  (void)built->set_focus();
  return {};
}

void prebuild_ready_windows(const shell::AppHandle& app) {
  for (const auto& def : manifest::kWindowDefinitions) {
    if (def.standby.empty() || app.get_window(def.label)) continue;
    announce_build(app, def, opener_target(def.label));
    auto options = manifest::window_options(def, std::string(def.standby));
    options.visible = false;
    options.preload = true;
    if (auto built = app.build_window(options); !built)
      log::warn(opener_target(def.label), "[window] {}: could not build at startup ({}) \u2014 will build when opened", def.label,
                built.error().text());
  }
}

bool park_on_close(const shell::Window& w) {
  const auto* def = manifest::find_window_definition(w.label());
  if (!def || def->standby.empty()) return false;
  (void)w.hide();
  switch_in_place(w, def->standby);
  return true;
}

bool is_start_window_visible(const shell::AppHandle& app) {
  auto w = app.get_window(signed_in(app) ? "main" : "welcome");
  if (!w) return false;
  auto visible = w->is_visible();
  if (!visible || !*visible) return false;
  auto minimized = w->is_minimized();
  if (!minimized) return true;
  return !*minimized;
}

void show_start_window(const shell::AppHandle& app) {
  if (signed_in(app)) {
    if (auto welcome = app.get_window("welcome")) (void)welcome->hide();
    if (auto main = app.get_window("main")) bring_forward(*main);
    return;
  }
  if (auto main = app.get_window("main")) (void)main->hide();
  if (auto welcome = app.get_window("welcome")) {
    bring_forward(*welcome);
    return;
  }
  const auto& def = manifest::window_definition("welcome");
  if (auto r = open_auxiliary_window(app, def, manifest::window_route(def), kWelcomeTarget); !r) {
    log::error(kWelcomeTarget, "[window] failed to open the welcome window: {}", r.error());
  }
}

void hide_start_window(const shell::AppHandle& app) {
  if (auto w = app.get_window(signed_in(app) ? "main" : "welcome")) (void)w->hide();
}

void show_start_window_and_relabel(const shell::AppHandle& app) {
  show_start_window(app);
  refresh_tray_toggle_label(app);
}

namespace {
std::expected<void, std::string> open_row(const shell::AppHandle& app, std::string_view label,
                                          std::string_view log_target,
                                          std::initializer_list<std::string_view> values = {}) {
  const auto& def = manifest::window_definition(label);
  return open_auxiliary_window(app, def, manifest::window_route(def, values), log_target);
}

// The project of a notes address: the text after the first "project_id=" up to the next "&",
// percent-decoded; none when it is missing or not valid percent-encoding.
std::optional<std::string> notes_project(std::string_view url) {
  constexpr std::string_view key = "project_id=";
  auto at = url.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  auto rest = url.substr(at + key.size());
  return util::percent_decode(rest.substr(0, rest.find('&')));
}
}  // namespace

std::expected<void, std::string> open_privacy_window(const shell::AppHandle& app) {
  return open_row(app, "privacy", kPrivacyTarget);
}

std::expected<void, std::string> open_report_window(const shell::AppHandle& app) {
  return open_row(app, "report", kReportTarget);
}

std::expected<void, std::string> open_notes_window(const shell::AppHandle& app, std::string_view project_id) {
  const auto& def = manifest::window_definition("notes");
  // The id travels percent-encoded: an id holding "&", "#", "%" or "+" would otherwise be read
  // back by the form as another project. Ids of unreserved characters (UUIDs) stay as they are.
  const std::string encoded = util::percent_encode(project_id);
  std::string route = manifest::window_route(def, {encoded});
  if (auto w = app.get_window("notes")) {
    // An open form for another project is sent to the requested one (its typed text is lost);
    // for the same project it keeps what the member typed.
    auto url = w->url();
    if (is_parked(url, def)) switch_in_place(*w, route);
    else if (!url || notes_project(*url) != std::optional<std::string>(project_id)) (void)w->navigate(route);
    (void)w->show();
    (void)w->set_focus();
    return {};
  }
  return open_auxiliary_window(app, def, std::move(route), kNotesTarget);
}

std::expected<void, std::string> open_preferences_window(const shell::AppHandle& app) {
  return open_row(app, "preferences", log::kCommandsTarget, {manifest::kPreferencesOs});
}

std::expected<void, std::string> open_updates_window(const shell::AppHandle& app) {
  return open_row(app, "updates", log::kCommandsTarget);
}

std::expected<void, std::string> open_about_window(const shell::AppHandle& app) {
  return open_row(app, "about", log::kCommandsTarget, {app.context().version});
}

std::expected<void, std::string> build_idle_window(const shell::AppHandle& app, const std::string& route) {
  const auto& def = manifest::window_definition("idle");
  check_gui_handle_usage(app, def.check_label);
  auto built = app.build_window(manifest::window_options(def, route));
  if (!built) return std::unexpected(built.error().text());
  return {};
}

void prebuild_idle_window(const shell::AppHandle& app, const timer::IdleWindowLoadState&) {
  if (app.get_window("idle")) return;
  if (auto built = build_idle_window(app, std::string(manifest::kIdleStandbyRoute)); built) {
    log::info(timer::kActorTarget, "[window] idle: built at startup and parked");
  } else {
    log::warn(timer::kActorTarget, "[window] idle: could not build at startup ({}) \u2014 will build on first idle",
              built.error());
  }
}

void restore_main_after_idle(const shell::AppHandle& app) {
  (void)app.emit_to("main", shell::events::kIdleActive, shell::JsonValue(false));
  auto main = app.get_window("main");
  if (!main) return;
  (void)main->set_enabled(true);
  auto prefs = settings_manifest::load_client_prefs(*services(app)->folders);
  (void)main->set_always_on_top(prefs && (prefs->always_on_top || prefs->compact_mode));
}

std::expected<void, std::string> apply_compact_mode(const shell::AppHandle& app, bool compact) {
  auto main = app.get_window("main");
  if (!main) return {};
  const shell::LogicalSize min = compact ? shell::LogicalSize{320, 132} : shell::LogicalSize{300, 300};
  const shell::LogicalSize max = compact ? shell::LogicalSize{320, 132} : shell::LogicalSize{410, 580};
  if (auto r = main->set_min_size(min); !r) return std::unexpected(r.error().text());
  if (auto r = main->set_max_size(max); !r) return std::unexpected(r.error().text());
  if (auto r = main->set_size(max); !r) return std::unexpected(r.error().text());
  (void)main->set_resizable(!compact);
  bool on_top = true;
  if (!compact) {
    auto prefs = settings_manifest::load_client_prefs(*services(app)->folders);
    on_top = prefs && prefs->always_on_top;
  }
  (void)main->set_always_on_top(on_top);
  (void)app.emit(shell::events::kCompactModeChanged, shell::JsonValue(compact));
  return {};
}

std::shared_ptr<timer::TimerUi> program_timer_ui(const shell::AppHandle& app,
                                                 std::shared_ptr<crash::Client> crash_reports) {
  return std::make_shared<timer::ShellTimerUi>(
      app, timer::ShellTimerUi::AppSide{[app](const std::string& route) { return build_idle_window(app, route); },
                                        [app] { restore_main_after_idle(app); }, std::move(crash_reports)});
}

}  // namespace tembrel::app
