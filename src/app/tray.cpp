#include "app/tray.hpp"

#include "app/app_services.hpp"
#include "app/log_targets.hpp"
#include "app/state/managed_state.hpp"
#include "timer/quit.hpp"
#include "timer/timer_handle.hpp"
#include "app/windows.hpp"
#include "db/database.hpp"
#include "db/models/time_slot.hpp"
#include "db/models/user.hpp"
#include "db/pool.hpp"
#include "shell/events.hpp"
#include "util/log.hpp"
#include "util/result.hpp"

namespace tembrel::app {
namespace {

// The shell's menu item as the tray state holds it.
std::expected<void, std::string> plain(const shell::ShellResult<void>& r) {
  if (!r) return std::unexpected(r.error().text());
  return {};
}

class ShellMenuItem final : public state::TrayMenuItem {
 public:
  explicit ShellMenuItem(shell::MenuItem item) : item_(std::move(item)) {}
  std::expected<void, std::string> set_text(const std::string& text) override { return plain(item_.set_text(text)); }
  std::expected<void, std::string> set_enabled(bool enabled) override { return plain(item_.set_enabled(enabled)); }

 private:
  shell::MenuItem item_;
};

void set_show_text(const shell::AppHandle& app) { refresh_tray_toggle_label(app); }

void start_timer_from_tray(const shell::AppHandle& app, std::shared_ptr<timer::ProjectIdCell> project,
                           std::shared_ptr<db::Pool> pool, timer::TimerSender tx) {
  std::optional<std::string> project_id = project ? project->get() : std::nullopt;
  if (!project_id) {
    std::int64_t profile = 0;
    if (auto p = db::models::load_current_profile(*pool, *services(app)->token_store); p && p->user) profile = p->user->id;
    auto latest = db::models::latest_slot_project(*pool, profile);
    if (!latest || !*latest) return;
    project_id = std::move(**latest);
  }
  (void)app;
  (void)tx.send(timer::TimerCommand::start(*project_id));
}

// Runs a window opener in a task and logs its failure with `message` ("... {}").
template <class Open>
void open_in_task(const shell::AppHandle& app, const char* name, Open open, const char* message) {
  spawn_task(app, name, [app, open, message] {
    if (auto r = open(app); !r) log::write(log::Level::Error, kProgramTarget, fmt::format(fmt::runtime(message), r.error()));
  });
}

}  // namespace

std::vector<shell::MenuEntry> tray_menu_entries() {
  using shell::MenuEntry;
  return {
      MenuEntry::item("timer_toggle", std::string(kStartTimerItem)),
      MenuEntry::item("add_note", "Add a note", false),
      MenuEntry::item("show", std::string(kShowItemWhenHidden)),
      MenuEntry::separator(),
      MenuEntry::icon_item("report_error", "Report an Error", "Caution"),
      MenuEntry::separator(),
      MenuEntry::icon_item("about", "About Tembrel", "Info"),
      MenuEntry::separator(),
      MenuEntry::icon_item("preferences", "Preferences\u2026", "PreferencesGeneral", "CmdOrCtrl+,"),
      MenuEntry::icon_item("check_updates", "Check for Updates\u2026", "RefreshFreestanding"),
      MenuEntry::separator(),
      MenuEntry::icon_item("quit", "Quit Tembrel", "Remove", "CmdOrCtrl+Q"),
  };
}

std::expected<void, std::string> build_tray(const shell::AppHandle& app) {
  shell::TrayOptions options;
  options.id = kTrayId;
  options.tooltip = kTrayTooltip;
  options.menu = tray_menu_entries();
  options.on_menu_event = &handle_tray_menu_event;
  options.on_icon_event = &handle_tray_icon_click;
  if (app.context().default_window_icon) {
    options.icon_png = app.context().default_window_icon;
  } else {
    log::error(kProgramTarget, "[tray] no default window icon \u2014 building tray without icon");
  }
  auto tray = app.build_tray(std::move(options));
  if (!tray) return std::unexpected(tray.error().text());

  auto item = [&](const char* id) -> std::expected<std::shared_ptr<state::TrayMenuItem>, std::string> {
    auto found = tray->item(id);
    if (!found) return std::unexpected(found.error().text());
    return std::make_shared<ShellMenuItem>(*found);
  };
  auto ts = std::make_shared<state::TrayState>();
  ts->timer_toggle = TEMBREL_TRY(item("timer_toggle"));
  ts->add_note = TEMBREL_TRY(item("add_note"));
  ts->show = TEMBREL_TRY(item("show"));
  app.manage(ts);
  refresh_tray_toggle_label(app);
  app.hold_while_hidden(std::string(shell::events::kTimerTick), &tray_needs_tick);
  return {};
}

bool tray_needs_tick(const shell::JsonValue* last, shell::DeliveryClock::duration since_last,
                     const shell::JsonValue& next) {
  if (last == nullptr || since_last >= kHiddenTickSpacing) return true;
  const auto field = [](const shell::JsonValue& tick, const char* key) {
    const auto it = tick.find(key);
    return it == tick.end() ? shell::JsonValue() : *it;
  };
  for (const char* key : {"is_running", "on_break", "project_id"})
    if (field(*last, key) != field(next, key)) return true;
  return false;
}

std::string tray_tooltip_text(bool running, const std::string& time_str) {
  return running ? fmt::format("{} \u2014 {}", kTrayTooltip, time_str) : std::string(kTrayTooltip);
}

std::expected<void, std::string> show_tray_status(const shell::AppHandle* app, state::TrayState& tray, bool running,
                                                  const std::string& time_str) {
  const std::pair<bool, std::string> status{running, tray_tooltip_text(running, time_str)};
  const bool changed = tray.last_status.with([&](auto& last) {
    if (last == status) return false;
    last = status;
    return true;
  });
  if (!changed) return {};
  // A status that did not reach the tray is not kept as applied, so the same status sent again
  // is applied rather than skipped (unless a newer status was stored meanwhile).
  const auto failed = [&](std::string text) -> std::expected<void, std::string> {
    tray.last_status.with([&](auto& last) {
      if (last == status) last.reset();
    });
    return std::unexpected(std::move(text));
  };
  if (tray.timer_toggle) {
    if (auto r = tray.timer_toggle->set_text(std::string(running ? kStopTimerItem : kStartTimerItem)); !r)
      return failed(r.error());
  }
  if (tray.add_note) (void)tray.add_note->set_enabled(running);
  if (app) {
    if (auto icon = app->tray_by_id(kTrayId)) {
      if (auto r = icon->set_tooltip(status.second); !r) return failed(r.error().text());
    }
  }
  return {};
}

std::string_view show_item_text(const shell::AppHandle& app) {
  return is_start_window_visible(app) ? kShowItemWhenVisible : kShowItemWhenHidden;
}

void refresh_tray_toggle_label(const shell::AppHandle& app) {
  auto tray = app.try_state<state::TrayState>();
  if (!tray || !tray->show) return;
  (void)tray->show->set_text(std::string(show_item_text(app)));
}

void apply_tray_visibility(const shell::AppHandle& app, settings_manifest::DockIconMode mode) {
  auto tray = app.tray_by_id(kTrayId);
  if (!tray) return;
  const bool visible = mode != settings_manifest::DockIconMode::dock_only;
  if (auto r = tray->set_visible(visible); !r) {
    log::warn(kProgramTarget, "[prefs] tray set_visible({}) failed: {}", visible, r.error().text());
  }
}

void handle_tray_menu_event(const shell::AppHandle& app, const std::string& id) {
  if (id == "show") {
    if (is_start_window_visible(app)) {
      hide_start_window(app);
      set_show_text(app);
    } else {
      show_start_window_and_relabel(app);
    }
  } else if (id == "quit") {
    auto timer = app.try_state<timer::TimerHandle>();
    if (!timer) {
      app.exit(0);
      return;
    }
    spawn_task(app, "quit_after_timer_stop", [app, timer] {
      // Waits for the Stop queued here, not for a signal an earlier Stop left behind.
      timer::stop_timer_for_quit(*timer);
      app.exit(0);
    });
  } else if (id == "about") {
    open_in_task(app, "open_about_from_tray", &open_about_window, "[about] failed to open about window: {}");
  } else if (id == "add_note") {
    auto timer = app.try_state<timer::TimerHandle>();
    if (!timer || !timer->running || !timer->running->load()) return;
    spawn_task(app, "open_notes_from_tray", [app, project = timer->project_id] {
      const auto id = project ? project->get() : std::nullopt;
      if (!id) return;
      if (auto r = open_notes_window(app, *id); !r) log::error(kProgramTarget, "[notes] failed to open from tray: {}", r.error());
    });
  } else if (id == "preferences") {
    open_in_task(app, "open_preferences_from_tray", &open_preferences_window,
                 "[prefs] failed to open preferences window: {}");
  } else if (id == "report_error") {
    open_in_task(app, "open_report_from_tray", &open_report_window, "[report] failed to open report window: {}");
  } else if (id == "timer_toggle") {
    auto timer = app.try_state<timer::TimerHandle>();
    if (!timer) return;
    if (timer->running && timer->running->load()) {
      spawn_task(app, "stop_timer_from_tray", [timer] { (void)timer->stop(); });
      return;
    }
    auto pool = app.try_state<db::Pool>();
    if (!pool) return;
    spawn_task(app, "start_timer_from_tray", [app, project = timer->project_id, pool, tx = timer->tx] {
      start_timer_from_tray(app, project, pool, tx);
    });
  } else if (id == "check_updates") {
    open_in_task(app, "open_updates_from_tray", &open_updates_window, "[updater] failed to open updates window: {}");
  }
}

namespace {
// What a quit leaves behind: every write in the database file itself, and no connection open.
void close_store(const shell::AppHandle& app) {
  auto pool = app.try_state<db::Pool>();
  if (!pool) return;
  if (auto r = db::checkpoint_wal(*pool); !r) log::warn(kProgramTarget, "[db] checkpoint at quit failed: {}", r.error().text());
  pool->close();
}
}  // namespace

void handle_system_quit(const shell::AppHandle& app, bool display_lost) {
  auto timer = app.try_state<timer::TimerHandle>();
  if (display_lost) {
    if (timer) timer::stop_timer_for_quit(*timer);
    close_store(app);
    return;
  }
  spawn_task(app, "quit_after_timer_stop", [app, timer] {
    if (timer) timer::stop_timer_for_quit(*timer);
    close_store(app);
    app.exit(0);
  });
}

void handle_tray_icon_click(const shell::AppHandle& app, const shell::TrayIconEvent& event) {
  using E = shell::TrayIconEvent;
  if (event.kind != E::Kind::Click || event.button != E::Button::Left || event.state != E::ButtonState::Up) return;
  auto main = app.get_window("main");
  if (!main) return;
  const auto visible = main->is_visible();
  const bool is_visible = visible && *visible;
  const auto minimized = main->is_minimized();
  const bool is_minimized = minimized && *minimized;
  const auto focused = main->is_focused();
  if (!focused || !is_visible || is_minimized || !*focused) {
    show_start_window_and_relabel(app);
    return;
  }
  hide_start_window(app);
  set_show_text(app);
}

}  // namespace tembrel::app
