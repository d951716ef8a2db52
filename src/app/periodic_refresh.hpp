#pragma once
// The background refreshes the start-up starts: tracking settings and profile every 5 minutes,
// projects every 30 minutes (each first after a delay derived from the data folder, so that
// machines do not all ask at once), the one-time fill-in of a profile's organisation, and the
// permission record at start. Each task does its work inside itself, so two runs of one task
// never overlap, and a tick missed while a run was busy is skipped, not replayed.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "api/client.hpp"
#include "app/state/managed_state.hpp"
#include "db/models/runtime_settings.hpp"
#include "db/profile_auth.hpp"
#include "shell/app_handle.hpp"
#include "util/runtime/task.hpp"
#include "util/runtime/timers.hpp"

namespace tembrel::util::runtime {
class Runtime;
}

namespace tembrel::app {

inline constexpr std::chrono::seconds kSettingsRefreshPeriod{300};
inline constexpr std::chrono::seconds kProjectsRefreshPeriod{1800};
inline constexpr std::chrono::seconds kBackfillDelay{2};
inline constexpr std::chrono::milliseconds kAccessibilityAuditDelay{500};

// The 64-bit FNV-1a hash of the text's bytes, modulo the period, in whole seconds.
std::chrono::seconds jitter_delay(std::string_view text, std::chrono::seconds period);

// After `first_delay`, runs `run` at once and then on every multiple of `period` from that
// moment; a tick that falls due while a run is busy fires once when it ends.
util::runtime::Task<void> run_periodic(util::runtime::Timers& timers, std::chrono::nanoseconds first_delay,
                                       std::chrono::nanoseconds period,
                                       std::function<util::runtime::Task<void>()> run);

// What the tasks reach besides the managed state of the application: the service, the token
// files and the timers. The pool is looked up anew on every run.
struct RefreshTaskEnv {
  shell::AppHandle app;
  api::ApiConfig api = api::ApiConfig::built_in();
  const db::ProfileAuthStore* store = nullptr;
  util::runtime::Timers* timers = nullptr;
};

// One run of each task, without its waiting.
util::runtime::Task<void> settings_refresh_once(RefreshTaskEnv env, std::shared_ptr<db::models::RuntimeSettings> settings,
                                                std::shared_ptr<state::ActiveSettingsOrgId> active_org);
util::runtime::Task<void> projects_startup_check(RefreshTaskEnv env);
util::runtime::Task<void> projects_refresh_once(RefreshTaskEnv env);
// Blocking.
void backfill_org_member_id_now(const RefreshTaskEnv& env);

// The tasks as the start-up starts them; the first two run for the life of the process.
util::runtime::Task<void> run_settings_refresh(RefreshTaskEnv env, std::shared_ptr<db::models::RuntimeSettings> settings,
                                               std::shared_ptr<state::ActiveSettingsOrgId> active_org,
                                               std::string jitter_text);
util::runtime::Task<void> run_projects_refresh(RefreshTaskEnv env, std::string jitter_text);
util::runtime::Task<void> backfill_org_member_id(RefreshTaskEnv env);
util::runtime::Task<void> audit_accessibility_at_start(RefreshTaskEnv env);

// The same, spawned on the runtime (whose timers become the env's); each returns at once.
void start_settings_refresh(RefreshTaskEnv env, std::shared_ptr<db::models::RuntimeSettings> settings,
                            std::shared_ptr<state::ActiveSettingsOrgId> active_org, std::string jitter_text,
                            util::runtime::Runtime& runtime);
void start_projects_refresh(RefreshTaskEnv env, std::string jitter_text, util::runtime::Runtime& runtime);
void start_backfill_org_member_id(RefreshTaskEnv env, util::runtime::Runtime& runtime);
void start_audit_accessibility_at_start(RefreshTaskEnv env, util::runtime::Runtime& runtime);

}  // namespace tembrel::app
