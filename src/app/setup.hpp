#pragma once
// The start-up sequence: wires the program together in one fixed order on the main thread,
// once the window shell is built and its loop is ready.
#include <expected>
#include <functional>
#include <system_error>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "app/app_services.hpp"
#include "app/state/managed_state.hpp"
#include "db/models/runtime_settings.hpp"
#include "timer/kept_time.hpp"
#include "timer/timer_handle.hpp"
#include "db/pool.hpp"
#include "platform/data_protection.hpp"
#include "platform/file_lock.hpp"
#include "shell/app_handle.hpp"
#include "tracker/input_hook.hpp"
#include "util/runtime/named_thread.hpp"

namespace tembrel::util::runtime {
class Runtime;
}
namespace tembrel::tracker {
class ListenerPulse;
}

namespace tembrel::app {

struct ProcessState;
class RestartableListener;

// What the started tasks are given (each takes the members it needs).
struct StartupContext {
  shell::AppHandle app;
  // The program's process state, and from its services the clock, the folders and the tokens.
  std::shared_ptr<ProcessState> process;
  std::shared_ptr<const util::Clock> clock;
  std::shared_ptr<const platform::Folders> folders;
  const db::ProfileAuthStore* token_store = nullptr;
  // Where the tasks run; the program's one runtime.
  util::runtime::Runtime* runtime = nullptr;
  // Emits an event to every window; failures ignored.
  std::function<void(std::string_view event, const nlohmann::ordered_json& payload)> emit_all;
  std::shared_ptr<db::Pool> pool;
  std::shared_ptr<timer::TimerCells> cells;
  std::shared_ptr<db::models::RuntimeSettings> settings;
  std::shared_ptr<state::ActiveSettingsOrgId> settings_org;
  std::shared_ptr<state::PendingUpdate> pending_update;
  std::shared_ptr<state::OnlineStatusCache> online_status;
  std::string data_dir_text;  // jitter text of the settings refresh
  // The input hook and idle clocks; created before the timer actor, which measures idle time with it.
  std::shared_ptr<tracker::InputHook> input_hook;
  // Owns the long-lived threads the tasks start.
  std::shared_ptr<util::runtime::OwnedThreads> threads;
  // Where the timer writes a stop the store refused, and what of the last run's the store still
  // refused at start-up (the timer keeps it).
  std::shared_ptr<platform::ReservedFile> kept_time_file;
  std::vector<timer::KeptStop> kept_stops;
};

using TaskStarter = std::function<void(const StartupContext&)>;

// The tasks and threads the sequence starts, in its order. Each subsystem's own body plugs in
// here; until it does, the default is the least its neighbours rely on.
struct StartupTasks {
  TaskStarter updater_schedule;
  TaskStarter timer_actor;
  // Body of the "activity-listener" thread; returns once `stop` is requested, and beats `pulse`
  // as it makes progress.
  std::function<void(const StartupContext&, std::stop_token stop, std::shared_ptr<tracker::ListenerPulse> pulse)>
      activity_listener;
  TaskStarter input_hook;
  TaskStarter tracker_actor;
  TaskStarter screenshot_actor;
  TaskStarter app_tracker_actor;
  TaskStarter sync_actor;
  TaskStarter realtime_actor;
  TaskStarter heartbeat_actor;
  TaskStarter settings_refresh;
  TaskStarter projects_refresh;
  TaskStarter backfill_org_member_id;
  TaskStarter audit_accessibility_at_start;
  TaskStarter reminder_scheduler;
  // Starts the watchdog over the listener thread, which it may start again.
  std::function<void(const StartupContext&, std::shared_ptr<RestartableListener> listener)> listener_watchdog;
};

struct SetupDeps {
  std::shared_ptr<AppServices> services;  // folders, clock, spawn; registered by the sequence
  std::shared_ptr<platform::FileLocker> locker;
  // What seals the stored tokens (the user's keyring in the program); none: tokens are not stored.
  std::shared_ptr<platform::DataProtection> data_protection;
  // Ends the process at once with a code (no destructors, nothing flushed).
  std::function<void(int)> exit_process;
  StartupTasks tasks;
  // Called with each task's name as it is started (tests read the order).
  std::function<void(std::string_view)> on_started;
  // Owns the long-lived threads the sequence starts (the program keeps them until it ends).
  std::shared_ptr<util::runtime::OwnedThreads> threads;
  // Starts an OS thread; the error it could not be created with, none when it runs. Without it
  // the thread goes into `threads`.
  std::function<std::error_code(std::string name, std::function<void()> body, std::function<bool()>& finished)>
      start_thread;
  // The runtime the tasks and the account commands' coroutines run on; none leaves those commands
  // unavailable (and the tasks of default_startup_tasks need one).
  util::runtime::Runtime* runtime = nullptr;
};

// The tasks the program starts: each subsystem's own start with what it takes of the context.
StartupTasks default_startup_tasks();

// The setup step. Fails only when the tray cannot be built. Paths that end the process call
// deps.exit_process and return. A data directory that cannot be resolved and a listener thread
// that cannot be created throw (the caller treats that as a failed start, exit code 101).
std::expected<void, std::string> setup_app(const shell::AppHandle& app, const SetupDeps& deps);

}  // namespace tembrel::app
