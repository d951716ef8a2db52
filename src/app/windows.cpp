#include "app/windows.hpp"

#include <cctype>

#include <fmt/format.h>

#include "app/app_services.hpp"
#include "app/state/managed_state.hpp"
#include "util/log.hpp"

namespace tembrel::app {
namespace {

constexpr std::string_view kTarget = "tembrel_lib";

shell::WindowOptions window_options(std::string label, std::string url, std::string title, double w, double h) {
  shell::WindowOptions o;
  o.label = std::move(label);
  o.url = std::move(url);
  o.title = std::move(title);
  o.inner_size = {w, h};
  o.centered = true;
  return o;
}

shell::WindowOptions welcome_window() { return window_options("welcome", "/welcome", "Tembrel", 410, 580); }
shell::WindowOptions privacy_window() {
  return window_options("privacy", "/privacy", "Tembrel \u2014 Privacy Policy", 520, 640);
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

// Opens the window of `options`, or brings an open one forward.
std::expected<void, std::string> open_or_focus(const shell::AppHandle& app, const shell::WindowOptions& options) {
  if (auto w = app.get_window(options.label)) {
    bring_forward(*w);
    return {};
  }
  auto built = app.build_window(options);
  if (!built) return std::unexpected(built.error().text());
  bring_forward(*built);
  return {};
}

std::string url_component(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

}  // namespace

bool is_start_window_visible(const shell::AppHandle& app) {
  auto w = app.get_window(signed_in(app) ? "main" : "welcome");
  if (!w) return false;
  auto visible = w->is_visible();
  if (!visible || !*visible) return false;
  auto minimized = w->is_minimized();
  if (!minimized) return true;
  return !*minimized;
}

std::string_view show_item_text(const shell::AppHandle& app) {
  return is_start_window_visible(app) ? kShowItemWhenVisible : kShowItemWhenHidden;
}

void refresh_tray_toggle_label(const shell::AppHandle& app) {
  auto tray = app.try_state<state::TrayState>();
  if (!tray || !tray->show) return;
  (void)tray->show->set_text(std::string(show_item_text(app)));
}

void show_start_window(const shell::AppHandle& app) {
  if (signed_in(app)) {
    if (auto welcome = app.get_window("welcome")) (void)welcome->hide();
    if (auto main = app.get_window("main")) bring_forward(*main);
    return;
  }
  if (auto main = app.get_window("main")) (void)main->hide();
  if (auto r = open_or_focus(app, welcome_window()); !r) {
    log::error(kTarget, "[window] failed to open the welcome window: {}", r.error());
  }
}

void hide_start_window(const shell::AppHandle& app) {
  if (auto w = app.get_window(signed_in(app) ? "main" : "welcome")) (void)w->hide();
}

void show_start_window_and_relabel(const shell::AppHandle& app) {
  show_start_window(app);
  refresh_tray_toggle_label(app);
}

std::expected<void, std::string> open_privacy_window(const shell::AppHandle& app) {
  return open_or_focus(app, privacy_window());
}

std::expected<void, std::string> open_report_window(const shell::AppHandle& app) {
  return open_or_focus(app, window_options("report", "/report", "Tembrel \u2014 Report an Error", 480, 560));
}

std::expected<void, std::string> open_notes_window(const shell::AppHandle& app, std::string_view project_id) {
  const std::string url = fmt::format("/notes?project_id={}", url_component(project_id));
  if (auto w = app.get_window("notes")) {
    if (auto r = w->navigate(url); !r) return std::unexpected(r.error().text());
    bring_forward(*w);
    return {};
  }
  return open_or_focus(app, window_options("notes", url, "Tembrel \u2014 Notes", 420, 520));
}

std::expected<void, std::string> open_preferences_window(const shell::AppHandle& app) {
  return open_or_focus(app, window_options("preferences", "/preferences", "Tembrel \u2014 Preferences", 520, 600));
}

std::expected<void, std::string> open_updates_window(const shell::AppHandle& app) {
  return open_or_focus(app, window_options("updates", "/updates", "Tembrel \u2014 Updates", 420, 360));
}

std::expected<void, std::string> open_about_window(const shell::AppHandle& app) {
  return open_or_focus(app, window_options("about", "/about", "About Tembrel", 380, 420));
}

void prebuild_idle_window(const shell::AppHandle& app, const state::IdlePromptState&) {
  if (app.get_window("idle")) return;
  auto o = window_options("idle", "/idle?standby=1", "Tembrel", 420, 300);
  o.visible = false;
  o.focused = false;
  o.always_on_top = true;
  if (auto built = app.build_window(o); built) {
    log::info(kTarget, "[window] idle: built at startup and parked");
  } else {
    log::warn(kTarget, "[window] idle: could not build at startup ({}) \u2014 will build on first idle",
              built.error().text());
  }
}

void restore_main_after_idle(const shell::AppHandle& app) {
  (void)app.emit_to("main", "idle-active", shell::JsonValue(false));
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
  (void)app.emit("compact-mode-changed", shell::JsonValue(compact));
  return {};
}

void apply_tray_visibility(const shell::AppHandle& app, settings_manifest::DockIconMode mode) {
  auto tray = app.tray_by_id("main");
  if (!tray) return;
  const bool visible = mode != settings_manifest::DockIconMode::dock_only;
  if (auto r = tray->set_visible(visible); !r) {
    log::warn(kTarget, "[prefs] tray set_visible({}) failed: {}", visible, r.error().text());
  }
}

}  // namespace tembrel::app
