#include "app/setup.hpp"

#include <filesystem>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "app/data_store_lock.hpp"
#include "app/gui_resources.hpp"
#include "app/log_targets.hpp"
#include "app/periodic_refresh.hpp"
#include "app/process_state.hpp"
#include "app/project_refresh.hpp"
#include "app/recovery.hpp"
#include "app/store_damage.hpp"
#include "app/reminder/scheduler.hpp"
#include "app/session/expire.hpp"
#include "app/session/keyring_status.hpp"
#include "app/session/wiring.hpp"
#include "app/settings_manifest/settings_manifest.hpp"
#include "app/tray.hpp"
#include "app/update_checks.hpp"
#include "app/watchdog.hpp"
#include "app/window_events.hpp"
#include "app/windows.hpp"
#include "app_tracker/start.hpp"
#include "crash/client.hpp"
#include "crash/crash_record.hpp"
#include "db/database.hpp"
#include "db/models/tracking_settings_cache.hpp"
#include "db/models/user.hpp"
#include "db/profile_auth.hpp"
#include "heartbeat/start.hpp"
#include "platform/input.hpp"
#include "platform/network_route.hpp"
#include "realtime/start.hpp"
#include "screenshot/start.hpp"
#include "shell/events.hpp"
#include "sync/start.hpp"
#include "tembrel/build_config.hpp"
#include "timer/audit.hpp"
#include "timer/start.hpp"
#include "tracker/start.hpp"
#include "util/log.hpp"
#include "util/result.hpp"
#include "util/runtime/named_thread.hpp"
#include "util/runtime/runtime.hpp"
#include "util/uuid.hpp"

namespace tembrel::app {
namespace {

// Every change of the keyring goes to the windows; once the tokens can be read the main page reads
// the member again and the uploads waiting for them go.
std::function<void(platform::KeyringState)> keyring_changes_to(const shell::AppHandle& app,
                                                              std::shared_ptr<timer::TimerCells> cells) {
  return [app, cells](platform::KeyringState state) {
    (void)app.emit(shell::events::kKeyringStateChanged, session::keyring_status_json(state));
    if (state != platform::KeyringState::unlocked) return;
    (void)app.emit_to("main", shell::events::kUserUpdated, shell::JsonValue(nullptr));
    if (cells && cells->handle.sync_wake) cells->handle.sync_wake->notify_one();
  };
}

// What every account command reads and writes through: the settings file, the clock, the tokens,
// and the cells the account side shares with the rest of the program.
session::AccountWiring base_account_wiring(const AppServices& services) {
  session::AccountWiring w;
  w.cells = services.state->account_cells();
  w.settings_writes = services.state->settings_writes;
  w.folders = services.folders;
  w.clock = services.clock;
  w.token_store = services.token_store;
  return w;
}

std::shared_ptr<AccountServices> make_account_services(const AppServices& services, std::shared_ptr<db::Pool> pool,
                                                      util::runtime::Runtime* runtime) {
  auto out = std::make_shared<AccountServices>();
  out->runtime = runtime;
  out->wiring = base_account_wiring(services);
  out->wiring.web_base_url = build::kWebBaseUrl;
  out->wiring.timers = out->runtime ? &out->runtime->timers() : nullptr;
  out->wiring.show_start_window = [](const shell::AppHandle& a) { show_start_window(a); };
  out->wiring.refresh_projects = [api = out->wiring.api, pool, clock = services.clock](
                                     const std::string& token, const std::vector<api::auth::RemoteOrganization>& orgs,
                                     std::int64_t profile_id) -> std::expected<void, std::string> {
    TEMBREL_TRY_VOID(project_refresh::refresh_projects(api, *pool, token, orgs, profile_id, *clock));
    return {};
  };
  return out;
}

// The thread owner every thread task needs; a sequence without one is a wiring fault.
util::runtime::OwnedThreads& threads_of(const StartupContext& ctx) {
  if (!ctx.threads) throw std::logic_error("the start-up sequence has no owner for its threads");
  return *ctx.threads;
}

// ---- what the tasks take of the context, where it is more than a member ----

// Idle is measured on the input hook's clock (the system's idle clock when the hook is lost), the
// listener's own clock being the fallback.
std::function<std::optional<std::uint64_t>(std::uint64_t)> idle_seconds_of(std::shared_ptr<tracker::InputHook> hook) {
  if (!hook) return {};
  return [hook](std::uint64_t listener_last) { return hook->check_input_hook(listener_last); };
}

std::function<void(std::string_view)> emit_names(const shell::AppHandle& app) {
  return [app](std::string_view event) { (void)app.emit(event, nullptr); };
}

// A hidden main window draws no activity figure: its page is given the newest tick when shown.
bool never_while_hidden(const shell::JsonValue*, shell::DeliveryClock::duration, const shell::JsonValue&) { return false; }

tracker::ActivityTickSink activity_ticks_to_main(const shell::AppHandle& app) {
  app.hold_while_hidden(std::string(shell::events::kActivityTick), &never_while_hidden);
  return [app](const tracker::ActivityTickPayload& p) {
    (void)app.emit_to("main", shell::events::kActivityTick, tracker::to_json(p));
  };
}

std::function<void(const std::string&)> screenshots_to_main(const shell::AppHandle& app) {
  return [app](const std::string& path) {
    (void)app.emit_to("main", shell::events::kScreenshotTaken, shell::JsonValue(path));
  };
}

std::function<void(std::string)> crash_reports(const StartupContext& ctx, crash::Level level) {
  return crash::crash_report_sender(ctx.process->crash_reports, level);
}

void audit_screenshot_permission(bool granted) {
  using timer::PermissionState;
  timer::audit_permission_status("SCREENSHOTS", granted ? PermissionState::granted : PermissionState::denied);
}

// Signs the member out keeping unsent work, as the account side does when the session expired.
util::runtime::Task<void> expire_session_of(shell::AppHandle app) {
  auto account = app.try_state<AccountServices>();
  const session::AccountWiring wiring = account ? account->wiring : base_account_wiring(*services(app));
  co_await session::expire_session(session::account_env(app, wiring));
}

sync::SyncActorInputs sync_inputs(const StartupContext& c) {
  sync::SyncActorInputs in;
  in.pool = c.pool;
  in.online_status = c.online_status;
  in.sync_wake = c.cells->handle.sync_wake;
  in.sync_rounds = c.cells->handle.sync_rounds;
  in.folders = c.folders;
  in.device_id = [folders = c.folders, clock = c.clock, writes = c.process->settings_writes] {
    return settings_manifest::ensure_device_id(*writes, *folders, *clock);
  };
  in.routes = platform::make_system_network_routes();
  in.store = c.token_store;
  in.clock = c.clock;
  in.executor = c.runtime->executor();
  in.timers = &c.runtime->timers();
  in.emit_all = c.emit_all;
  in.expire_session = [app = c.app] { return expire_session_of(app); };
  in.open_slot_id = [cell = c.cells->open_slot_id] { return cell->get(); };
  in.check_gui_handles = [app = c.app](std::string_view label) { check_gui_handle_usage(app, label); };
  in.network = c.process->network;
  in.held_releases = c.process->held_releases;
  in.slots_with_input = c.cells->slots_with_input;
  in.token_refresh = c.process->token_refresh;
  in.crash_reports = c.process->crash_reports;
  return in;
}

realtime::RealtimeInputs realtime_inputs(const StartupContext& c) {
  realtime::RealtimeInputs in;
  in.pool = c.pool;
  in.store = c.token_store;
  in.settings = c.settings;
  in.active_org = c.settings_org;
  in.clock = c.clock;
  in.timer_running = c.cells->handle.running;
  in.emit_all = c.emit_all;
  in.is_org_id = [](std::string_view text) { return util::is_uuid_any_form(text); };
  in.refresh_projects = [api = in.api, clock = in.clock](db::Pool& pool, const std::string& token,
                                                         std::int64_t profile_id)
      -> std::expected<realtime::ProjectCounts, std::string> {
    auto counts = TEMBREL_TRY(project_refresh::run_project_refresh(api, pool, token, profile_id, *clock));
    return realtime::ProjectCounts{counts.orgs, counts.projects};
  };
  in.held_releases = c.process->held_releases;
  return in;
}

RefreshTaskEnv refresh_env(const StartupContext& c) {
  return RefreshTaskEnv{c.app, api::ApiConfig::built_in(), c.token_store, nullptr};
}

}  // namespace

StartupTasks default_startup_tasks() {
  using C = const StartupContext&;
  StartupTasks t;
  t.updater_schedule = [](C c) { start_updater_schedule(c.app, c.pending_update, *c.runtime); };
  t.timer_actor = [](C c) {
    timer::start_timer_actor({.pool = c.pool, .clock = c.clock, .ui = program_timer_ui(c.app, c.process->crash_reports),
                              .settings = c.settings, .token_store = c.token_store,
                              .check_input_hook = idle_seconds_of(c.input_hook), .network = c.process->network,
                              .kept_file = c.kept_time_file, .kept_stops = c.kept_stops},
                             *c.cells, threads_of(c));
  };
  t.activity_listener = [](C c, std::stop_token stop, std::shared_ptr<tracker::ListenerPulse> pulse) {
    tracker::run_activity_listener(
        {c.clock, emit_names(c.app), c.cells->handle.timer_active, c.cells->activity, std::move(pulse)}, stop);
  };
  t.input_hook = [](C c) {
    if (c.input_hook) c.input_hook->start_input_hook();
  };
  t.tracker_actor = [](C c) {
    tracker::start_tracker_actor(
        {activity_ticks_to_main(c.app), c.cells->activity, c.cells->handle.running, c.cells->handle.timer_active},
        *c.runtime);
  };
  t.screenshot_actor = [](C c) {
    const auto& h = c.cells->handle;
    auto capturer = screenshot::system_screen_capturer(c.clock, crash_reports(c, crash::Level::Error));
    screenshot::start_screenshot_actor(
        {.store = {.pool = c.pool, .folders = c.folders, .emit_taken = screenshots_to_main(c.app),
                   .sync_wake = h.sync_wake, .capturer = capturer, .running = h.running, .clock = c.clock,
                   .wall_offset = c.cells->wall_offset, .auth_store = c.token_store},
         .open_slot_id = c.cells->open_slot_id, .settings = c.settings, .stop_requested = h.stop_shot,
         .audit_permission = &audit_screenshot_permission, .timer_active = h.timer_active},
        *c.runtime);
  };
  t.app_tracker_actor = [](C c) {
    app_tracker::start_app_tracker_actor(
        {.pool = c.pool, .settings = c.settings, .clock = c.clock, .crash_reports = c.process->crash_reports}, *c.cells,
        threads_of(c));
  };
  t.sync_actor = [](C c) { sync::start_sync_actor(sync_inputs(c)); };
  t.realtime_actor = [](C c) { realtime::start_realtime_actor(realtime_inputs(c), *c.runtime); };
  t.heartbeat_actor = [](C c) {
    heartbeat::start_heartbeat_actor({.pool = c.pool, .store = c.token_store, .clock = c.clock, .emit_all = c.emit_all},
                                     *c.cells, *c.runtime);
  };
  t.settings_refresh = [](C c) {
    start_settings_refresh(refresh_env(c), c.settings, c.settings_org, c.data_dir_text, *c.runtime);
  };
  t.projects_refresh = [](C c) { start_projects_refresh(refresh_env(c), "projects:" + c.data_dir_text, *c.runtime); };
  t.backfill_org_member_id = [](C c) { start_backfill_org_member_id(refresh_env(c), *c.runtime); };
  t.audit_accessibility_at_start = [](C c) { start_audit_accessibility_at_start(refresh_env(c), *c.runtime); };
  t.reminder_scheduler = [](C c) { reminder::start_reminder_scheduler(c.app, *c.runtime); };
  t.listener_watchdog = [](C c, std::shared_ptr<RestartableListener> listener) {
    start_listener_watchdog(c.app, std::move(listener), *c.runtime);
  };
  return t;
}

namespace {

// What the start-up steps hand on to each other.
struct Sequence {
  const shell::AppHandle& app;
  const SetupDeps& deps;
  const AppServices& services;
  StartupContext ctx;
  std::filesystem::path data_dir;
  bool consent = false;  // decides the first window only
  std::optional<db::models::User> user;
};

// A step lets the sequence go on or ends it (the process is on its way out); an error fails it.
enum class Next { Go, Stop };
using StepResult = std::expected<Next, std::string>;

void start(const Sequence& s, std::string_view name, const TaskStarter& starter) {
  if (s.deps.on_started) s.deps.on_started(name);
  if (starter) starter(s.ctx);
}

// The interface draws its own title bar.
StepResult undecorated_main_window(Sequence& s) {
  if (auto main = s.app.get_window("main")) (void)main->set_decorations(false);
  return Next::Go;
}

// Before anything else that may take long.
StepResult pending_update_and_its_schedule(Sequence& s) {
  s.ctx.pending_update = std::make_shared<state::PendingUpdate>();
  s.app.manage(s.ctx.pending_update);
  start(s, "updater_schedule", s.deps.tasks.updater_schedule);
  return Next::Go;
}

StepResult application_data_directory(Sequence& s) {
  auto data_dir = s.services.folders->app_data_dir();
  if (!data_dir) throw std::runtime_error(fmt::format("failed to get app data dir: {}", data_dir.error()));
  s.data_dir = std::move(*data_dir);
  return Next::Go;
}

StepResult data_store_lock(Sequence& s) {
  const auto root = s.services.folders->data_root();
  auto lock = acquire_data_store_lock(s.data_dir, *s.deps.locker, root ? *root : std::filesystem::path());
  if (!lock) {
    if (lock.error().kind == DataStoreLockError::Kind::Held) {
      log::error(kProgramTarget, "[startup] another Tembrel instance already owns this data store \u2014 exiting");
      s.deps.exit_process(0);
      return Next::Stop;
    }
    const auto text = lock.error().text();
    log::error(kProgramTarget, "[startup] failed to acquire data-store lock: {}", text);
    show_fatal_startup_dialog(s.app, {StartupFailure::Kind::DataStore, text}, s.deps.exit_process);
    return Next::Stop;
  }
  s.app.manage(std::make_shared<DataStoreLock>(DataStoreLock{std::move(*lock)}));
  return Next::Go;
}

// What a fatal signal of an earlier run left: read only now that the folder is judged the
// member's own and this process is the one that keeps it.
StepResult crash_record_of_an_earlier_run(Sequence& s) {
  crash::send_pending_crash_record(s.ctx.process->crash_reports.get(), s.data_dir);
  return Next::Go;
}

StepResult privacy_consent(Sequence& s) {
  if (auto accepted = settings_manifest::is_privacy_accepted(*s.services.folders); !accepted) {
    log::error(kProgramTarget, "[privacy] failed to read consent state: {}", accepted.error());
  } else if (*accepted) {
    s.consent = true;
  } else {
    log::info(kProgramTarget, "[privacy] no consent on this device \u2014 showing gate");
  }
  return Next::Go;
}

StepResult database(Sequence& s) {
  auto opened = db::open_database(*s.services.folders, s.services.clock);
  if (!opened) {
    const auto text = opened.error().text();
    log::error(kProgramTarget, "Failed to initialize database: {}", text);
    show_fatal_startup_dialog(s.app, {StartupFailure::Kind::Database, text}, s.deps.exit_process);
    return Next::Stop;
  }
  s.ctx.pool = *opened;
  watch_store_damage(s.app, *s.ctx.pool);
  return Next::Go;
}

// The token files' folder first: loading the profile reads its tokens.
StepResult token_files_and_active_profile(Sequence& s) {
  s.services.token_store->set_storage_root(s.data_dir);
  s.services.token_store->set_protection(s.deps.data_protection);
  // Nothing here waits for the keyring: while it holds the tokens back, the member is the one the
  // store names and the key comes later from the keyring's own thread.
  if (auto loaded = db::models::load_current_profile(*s.ctx.pool, *s.services.token_store); loaded) {
    s.user = std::move(loaded->user);
    if (loaded->keyring)
      log::warn(kProgramTarget, "[startup] the session's tokens wait for the keyring ({}): tracking goes on, uploads wait",
                platform::keyring_state_name(*loaded->keyring));
  }
  s.app.manage(std::make_shared<state::SignedIn>(s.user.has_value()));
  return Next::Go;
}

// The start project, the settings in force and the manifest's active profile, then the cells
// the tasks share, built from them.
StepResult start_values_and_shared_cells(Sequence& s) {
  const StartProject start_project = load_last_project(s.user, *s.ctx.pool);
  auto startup_settings = load_startup_settings(s.user, start_project.org_id, *s.ctx.pool);
  (void)settings_manifest::save_active_profile(*s.services.state->settings_writes, *s.services.folders, s.user,
                                               *s.services.clock);
  s.ctx.cells = std::make_shared<timer::TimerCells>(timer::make_timer_cells(start_project.last_project_id));
  s.ctx.settings = std::make_shared<db::models::RuntimeSettings>(std::move(startup_settings));
  s.app.manage(s.ctx.settings);
  s.ctx.settings_org = std::make_shared<state::ActiveSettingsOrgId>(start_project.org_id);
  s.app.manage(s.ctx.settings_org);
  if (s.deps.data_protection) s.deps.data_protection->set_state_listener(keyring_changes_to(s.app, s.ctx.cells));
  return Next::Go;
}

// What the last run left open.
StepResult recovery_of_open_slots(Sequence& s) {
  s.ctx.kept_time_file = open_kept_time_file(s.data_dir);
  const timer::SlotStore store{s.ctx.pool, s.services.clock, {}, std::nullopt, s.ctx.process->network};
  s.ctx.kept_stops = recover_last_run(store, s.ctx.kept_time_file.get(), *s.ctx.cells->handle.sync_wake,
                                     [tokens = s.services.token_store](db::Pool& pool)
                                         -> std::expected<std::optional<db::models::User>, db::Error> {
                                       // Whose slots they are is all recovery needs: the member the
                                       // store names, whether or not the keyring has given the tokens yet.
                                       auto loaded = db::models::load_current_profile(pool, *tokens);
                                       if (!loaded) return std::unexpected(std::move(loaded.error()));
                                       return std::move(loaded->user);
                                     });
  return Next::Go;
}

// The input hook's clocks, which the timer's idle detection reads; nothing connects yet.
StepResult input_hook_clocks(Sequence& s) {
  s.ctx.input_hook = std::make_shared<tracker::InputHook>(platform::make_x11_raw_input_source(),
                                                          platform::make_x11_idle_clock(), s.services.clock);
  return Next::Go;
}

StepResult timer_actor_and_its_handle(Sequence& s) {
  start(s, "timer_actor", s.deps.tasks.timer_actor);
  s.app.manage(std::make_shared<timer::TimerHandle>(s.ctx.cells->handle));
  return Next::Go;
}

StepResult listener_thread_input_hook_and_watchdog(Sequence& s) {
  const auto& deps = s.deps;
  util::runtime::OwnedThreads* threads = deps.start_thread ? nullptr : &threads_of(s.ctx);
  auto listener = std::make_shared<RestartableListener>(
      [body = deps.tasks.activity_listener, ctx = s.ctx](std::stop_token stop, std::shared_ptr<tracker::ListenerPulse> pulse) {
        if (body) body(ctx, std::move(stop), std::move(pulse));
      },
      [start_thread = deps.start_thread, threads](
          std::function<void()> body, std::function<void()> ask_to_end, std::function<bool()>& finished) {
        return start_thread ? start_thread("activity-listener", std::move(body), finished)
                            : threads->start("activity-listener", std::move(body), std::move(ask_to_end), finished);
      });
  if (const std::error_code listener_error = listener->start()) {
    throw std::runtime_error(
        fmt::format("failed to spawn activity listener thread: {}", platform::os_error_text(listener_error.value())));
  }
  if (deps.on_started) deps.on_started("activity-listener");
  start(s, "input_hook", deps.tasks.input_hook);
  if (deps.on_started) deps.on_started("listener_watchdog");
  if (deps.tasks.listener_watchdog) deps.tasks.listener_watchdog(s.ctx, listener);
  return Next::Go;
}

StepResult other_actors(Sequence& s) {
  const auto& tasks = s.deps.tasks;
  start(s, "tracker_actor", tasks.tracker_actor);
  start(s, "screenshot_actor", tasks.screenshot_actor);
  start(s, "app_tracker_actor", tasks.app_tracker_actor);
  s.ctx.online_status = std::make_shared<state::OnlineStatusCache>();
  s.app.manage(s.ctx.online_status);
  start(s, "sync_actor", tasks.sync_actor);
  start(s, "realtime_actor", tasks.realtime_actor);
  start(s, "heartbeat_actor", tasks.heartbeat_actor);
  return Next::Go;
}

StepResult pool_sign_in_state_and_refreshes(Sequence& s) {
  const auto& tasks = s.deps.tasks;
  s.app.manage(s.ctx.pool);
  s.app.manage(std::make_shared<auth::BrowserSignInState>());
  s.app.manage(make_account_services(s.services, s.ctx.pool, s.deps.runtime));
  s.ctx.data_dir_text = s.data_dir.string();
  start(s, "settings_refresh", tasks.settings_refresh);
  start(s, "projects_refresh", tasks.projects_refresh);
  start(s, "backfill_org_member_id", tasks.backfill_org_member_id);
  start(s, "audit_accessibility_at_start", tasks.audit_accessibility_at_start);
  return Next::Go;
}

StepResult tray(Sequence& s) {
  TEMBREL_TRY_VOID(build_tray(s.app));
  return Next::Go;
}

StepResult client_preferences(Sequence& s) {
  if (auto prefs = settings_manifest::load_client_prefs(*s.services.folders); prefs) {
    if (prefs->always_on_top) {
      if (auto main = s.app.get_window("main")) (void)main->set_always_on_top(true);
    }
    apply_tray_visibility(s.app, prefs->dock_icon_mode);
    if (prefs->compact_mode) {
      if (auto r = apply_compact_mode(s.app, true); !r) log::warn(kProgramTarget, "[compact] startup apply failed: {}", r.error());
    }
  }
  return Next::Go;
}

StepResult reminders_first_window_and_idle_window(Sequence& s) {
  start(s, "reminder_scheduler", s.deps.tasks.reminder_scheduler);
  if (s.consent) {
    show_start_window(s.app);
  } else if (auto r = open_privacy_window(s.app); !r) {
    log::error(kProgramTarget, "[privacy] failed to open consent window: {}", r.error());
  }
  prebuild_idle_window(s.app, *s.ctx.cells->handle.idle_window_state);
  prebuild_ready_windows(s.app);
  return Next::Go;
}

struct SetupStep {
  std::string_view name;
  StepResult (*run)(Sequence&);
};

// The sequence in its order: each step may rely on what the ones before it made.
constexpr SetupStep kSetupSteps[] = {
    {"undecorated main window", undecorated_main_window},
    {"pending update and its schedule", pending_update_and_its_schedule},
    {"application data directory", application_data_directory},
    {"data-store lock", data_store_lock},
    {"crash record of an earlier run", crash_record_of_an_earlier_run},
    {"privacy consent", privacy_consent},
    {"database", database},
    {"token files and active profile", token_files_and_active_profile},
    {"start values and shared cells", start_values_and_shared_cells},
    {"recovery of open slots", recovery_of_open_slots},
    {"input hook clocks", input_hook_clocks},
    {"timer actor and its handle", timer_actor_and_its_handle},
    {"listener thread, input hook and watchdog", listener_thread_input_hook_and_watchdog},
    {"other actors", other_actors},
    {"pool, sign-in state and refreshes", pool_sign_in_state_and_refreshes},
    {"tray", tray},
    {"client preferences", client_preferences},
    {"reminders, first window and idle window", reminders_first_window_and_idle_window},
};

}  // namespace

std::expected<void, std::string> setup_app(const shell::AppHandle& app, const SetupDeps& deps) {
  app.manage(deps.services);
  StartupContext ctx{.app = app,
                     .process = deps.services->state,
                     .clock = deps.services->clock,
                     .folders = deps.services->folders,
                     .token_store = deps.services->token_store.get(),
                     .runtime = deps.runtime,
                     .emit_all = [app](std::string_view event, const nlohmann::ordered_json& payload) {
                       (void)app.emit(event, payload);
                     },
                     .threads = deps.threads};
  Sequence s{app, deps, *deps.services, std::move(ctx)};
  for (const auto& step : kSetupSteps) {
    auto next = step.run(s);
    if (!next) return std::unexpected(std::move(next.error()));
    if (*next == Next::Stop) return {};
  }
  return {};
}

}  // namespace tembrel::app
