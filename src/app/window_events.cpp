#include "app/window_events.hpp"

#include <mutex>

#include "app/app_services.hpp"
#include "app/log_targets.hpp"
#include "app/process_state.hpp"
#include "app/settings_manifest/settings_manifest.hpp"
#include "app/state/managed_state.hpp"
#include "app/tray.hpp"
#include "shell/events.hpp"
#include "timer/idle_window.hpp"
#include "timer/timer_handle.hpp"
#include "app/windows.hpp"
#include "db/models/time_slot.hpp"
#include "db/models/user.hpp"
#include "db/pool.hpp"
#include "util/log.hpp"

namespace tembrel::app {
namespace {

void run_focus_update_check(const shell::AppHandle& app) {
  if (auto s = app.try_state<AppServices>(); s && s->state) s->state->focus_update_check->run(app);
}

std::int64_t unsent_work_count(db::Pool& pool, const db::ProfileAuthStore& tokens) {
  std::int64_t profile = 0;
  if (auto p = db::models::load_current_profile(pool, tokens); p && p->user) profile = p->user->id;
  return db::models::count_unsent_work(pool, profile).value_or(0);
}

}  // namespace

void FocusUpdateCheck::set(std::function<void(const shell::AppHandle&)> check) {
  std::lock_guard lock(mu_);
  check_ = std::move(check);
}

void FocusUpdateCheck::run(const shell::AppHandle& app) const {
  std::function<void(const shell::AppHandle&)> check;
  {
    std::lock_guard lock(mu_);
    check = check_;
  }
  if (check) check(app);
}

void send_idle_stop_fallback(timer::TimerSender tx) { (void)timer::TimerHandle{.tx = std::move(tx)}.stop(); }

void handle_main_close_request(const shell::AppHandle& app) {
  auto pool = app.try_state<db::Pool>();
  if (!pool) {
    app.exit(0);
    return;
  }
  auto timer = app.try_state<timer::TimerHandle>();
  const bool timer_running = timer && timer->running && timer->running->load();
  const std::int64_t count = unsent_work_count(*pool, *services(app)->token_store);
  pool.reset();

  auto prefs = settings_manifest::load_client_prefs(*services(app)->folders);
  const bool compact = prefs && prefs->compact_mode;
  const bool asks = count > 0 || timer_running;
  if (asks && compact) {
    if (auto r = apply_compact_mode(app, false); !r) {
      log::warn(kProgramTarget, "[compact] expand-on-close failed: {}", r.error());
    }
  }
  shell::JsonValue payload = shell::JsonValue::object();
  payload["unsynced_count"] = count;
  payload["timer_running"] = timer_running;
  (void)app.emit(shell::events::kCloseRequestedWithUnsynced, payload);
  if (asks) return;
  (void)app.emit(shell::events::kHidToTray, nullptr);
  if (auto main = app.get_window("main")) (void)main->hide();
  refresh_tray_toggle_label(app);
}

void handle_window_event(const shell::Window& window, shell::WindowEvent& event) {
  const std::string& label = window.label();
  const auto kind = event.kind();
  const shell::AppHandle app = window.app_handle();

  if (label == "main" && kind == shell::WindowEventKind::CloseRequested) {
    event.prevent_close();
    spawn_task(app, "handle_main_close_request", [app] { handle_main_close_request(app); });
  } else if (label == "main" && kind == shell::WindowEventKind::Focused && event.focused()) {
    spawn_task(app, "check_updates_on_focus", [app] { run_focus_update_check(app); });
  } else if (label == "welcome" && kind == shell::WindowEventKind::CloseRequested) {
    event.prevent_close();
    (void)window.hide();
    refresh_tray_toggle_label(app);
  } else if ((label == "main" || label == "welcome") && kind == shell::WindowEventKind::VisibilityChanged) {
    // Shown, hidden, minimised or restored by whatever means (a sign-in, the desktop's own
    // buttons): the tray's show item names what it will do next.
    refresh_tray_toggle_label(app);
  } else if (kind == shell::WindowEventKind::CloseRequested && park_on_close(window)) {
    event.prevent_close();
  } else if (label == "privacy" && kind == shell::WindowEventKind::CloseRequested) {
    auto accepted = settings_manifest::is_privacy_accepted(*services(app)->folders);
    if (accepted && *accepted) return;
    log::info(kProgramTarget, "[privacy] consent window closed without acceptance \u2014 exiting");
    app.exit(0);
  } else if (label == "idle" &&
             (kind == shell::WindowEventKind::PageLoadStarted || kind == shell::WindowEventKind::PageLoaded)) {
    auto timer = app.try_state<timer::TimerHandle>();
    if (!timer || !timer->idle_window_state) return;
    timer::on_idle_page_load(*timer->idle_window_state, kind == shell::WindowEventKind::PageLoaded
                                                             ? timer::IdlePageLoad::Finished
                                                             : timer::IdlePageLoad::Started);
  } else if (label == "idle" && kind == shell::WindowEventKind::Destroyed) {
    restore_main_after_idle(app);
    auto timer = app.try_state<timer::TimerHandle>();
    if (!timer || !timer->idle_window_state) return;
    const bool running = timer->running && timer->running->load();
    if (!timer->idle_window_state->outstanding() || running) return;
    log::warn(kProgramTarget, "[timer] idle window destroyed without a decision (user/OS close) \u2014 sending Stop fallback");
    spawn_task(app, "send_idle_stop_fallback", [tx = timer->tx] { send_idle_stop_fallback(tx); });
  }
}

}  // namespace tembrel::app
