#include "app/periodic_refresh.hpp"

#include <fmt/format.h>

#include "api/auth/endpoints.hpp"
#include "app/app_services.hpp"
#include "app/log_targets.hpp"
#include "app/process_state.hpp"
#include "app/commands/settings_org.hpp"
#include "app/project_refresh.hpp"
#include "app/recovery.hpp"
#include "app/session/session.hpp"
#include "db/models/project.hpp"
#include "db/models/tracking_settings_cache.hpp"
#include "db/models/user.hpp"
#include "db/pool.hpp"
#include "shell/events.hpp"
#include "timer/audit.hpp"
#include "timer/timer_handle.hpp"
#include "util/fnv.hpp"
#include "util/log.hpp"
#include "util/runtime/interval.hpp"
#include "util/runtime/runtime.hpp"
#include "util/uuid.hpp"
#include "util/value_format.hpp"

namespace tembrel::app {
namespace {

namespace m = db::models;
using util::runtime::run_blocking;
using util::runtime::Task;

// The pool and the signed-in member of this run; none when either is missing or unreadable.
struct RunContext {
  std::shared_ptr<db::Pool> pool;
  m::User user;
};

std::optional<RunContext> load_run_context(const RefreshTaskEnv& env) {
  auto pool = env.app.try_state<db::Pool>();
  if (!pool) return std::nullopt;
  auto user = m::load_current_user(*pool, *env.store);
  if (!user || !*user) return std::nullopt;
  return RunContext{std::move(pool), std::move(**user)};
}

const util::Clock& clock_of(const RefreshTaskEnv& env) { return *services(env.app)->clock; }

void emit(const RefreshTaskEnv& env, std::string_view event) { (void)env.app.emit(event, nullptr); }

std::optional<std::string> valid_org(const std::optional<std::string>& id) {
  if (id && util::is_uuid_any_form(*id)) return id;
  return std::nullopt;
}

}  // namespace

std::chrono::seconds jitter_delay(std::string_view text, std::chrono::seconds period) {
  const auto p = static_cast<std::uint64_t>(period.count());
  return std::chrono::seconds(p == 0 ? 0 : static_cast<std::int64_t>(util::fnv1a_64(text) % p));
}

Task<void> run_periodic(util::runtime::Timers& timers, std::chrono::nanoseconds first_delay,
                        std::chrono::nanoseconds period, std::function<Task<void>()> run) {
  if (first_delay.count() > 0) co_await timers.sleep_for(first_delay);
  util::runtime::Interval interval(timers, period);
  for (;;) {
    co_await interval.tick();
    co_await run();
  }
}

Task<void> settings_refresh_once(RefreshTaskEnv env, std::shared_ptr<db::models::RuntimeSettings> settings,
                                 std::shared_ptr<state::ActiveSettingsOrgId> active_org) {
  auto run = co_await run_blocking([&] { return load_run_context(env); });
  if (!run) co_return;
  const m::User& user = run->user;

  session::AccountEnv account;
  account.cells = services(env.app)->state->account_cells();
  account.api = env.api;
  account.pool = run->pool;
  account.store = env.store;
  account.clock = services(env.app)->clock;
  account.emit_all = [app = env.app](std::string_view event, const nlohmann::json& payload) {
    (void)app.emit(event, shell::JsonValue(payload));
  };
  if (auto profile = co_await session::refresh_user_profile(account); !profile) {
    log::warn(kProgramTarget, "[user] periodic profile refresh failed: {}", profile.error());
  }

  const auto [ticket, active] = active_org->snapshot();
  std::optional<std::string> org = valid_org(active);
  if (!org) org = valid_org(user.org_id);
  if (!org) co_return;
  log::info(kProgramTarget, "[settings] refreshing tracking settings for org {}", *org);
  auto fetched = co_await run_blocking([&] { return api::auth::fetch_effective_settings(env.api, user.access_token, *org); });
  if (!fetched) {
    log::warn(kProgramTarget, "[settings] periodic refresh failed: {} \u2014 keeping last-known settings", fetched.error());
    co_return;
  }
  const auto timer = env.app.try_state<timer::TimerHandle>();
  const bool tracking = timer && timer->running && timer->running->load();
  co_await run_blocking(
      [&] { (void)m::save_tracking_settings_cache(*run->pool, *account.cells.held_releases, user.id, *org, *fetched,
                                                  clock_of(env), tracking); });
  log::info(kProgramTarget, "[settings] screenshot interval: {}", commands::settings_summary(*fetched));
  // Settings of an organisation that stopped being the chosen one while they were fetched stay
  // in the cache only.
  if (!active_org->set_if_current(ticket, &active, active, [&] { settings->set(*fetched); })) {
    log::info(kProgramTarget, "[settings] org {} is no longer the chosen one \u2014 cached, not applied", *org);
  }
}

Task<void> projects_startup_check(RefreshTaskEnv env) {
  auto run = co_await run_blocking([&] { return load_run_context(env); });
  if (!run) co_return;
  auto count = co_await run_blocking(
      [&] { return m::count_active_projects_without_org_name(*run->pool, run->user.id); });
  if (!count || *count == 0) co_return;
  log::info(kProgramTarget, "[projects] startup: projects missing org_name \u2014 refreshing");
  auto refreshed = co_await run_blocking([&] {
    return project_refresh::run_project_refresh(env.api, *run->pool, run->user.access_token, run->user.id,
                                                clock_of(env));
  });
  if (refreshed) {
    emit(env, shell::events::kProjectsUpdated);
  } else {
    log::warn(kProgramTarget, "[projects] startup refresh failed: {}", refreshed.error());
  }
}

Task<void> projects_refresh_once(RefreshTaskEnv env) {
  auto run = co_await run_blocking([&] { return load_run_context(env); });
  if (!run) co_return;
  auto refreshed = co_await run_blocking([&] {
    return project_refresh::run_project_refresh(env.api, *run->pool, run->user.access_token, run->user.id,
                                                clock_of(env));
  });
  if (!refreshed) {
    log::warn(kProgramTarget, "[projects] refresh failed: {}", refreshed.error());
    co_return;
  }
  log::info(kProgramTarget, "[projects] refreshed {} project(s) across {} org(s)", refreshed->projects, refreshed->orgs);
  emit(env, shell::events::kProjectsUpdated);
}

void backfill_org_member_id_now(const RefreshTaskEnv& env) {
  auto run = load_run_context(env);
  if (!run) return;
  const m::User& user = run->user;
  if (valid_org(user.org_id) && user.org_name) return;
  auto orgs = api::auth::fetch_organizations(env.api, user.access_token);
  if (!orgs || orgs->empty()) return;
  // A stored organisation the service still lists stays the profile's own; the first listed
  // one only fills in a profile that has none (or one that is gone).
  const api::auth::RemoteOrganization* chosen = &orgs->front();
  if (const auto stored = valid_org(user.org_id)) {
    for (const auto& org : *orgs) {
      if (org.id == *stored) {
        chosen = &org;
        break;
      }
    }
  }
  if (!util::is_uuid_any_form(chosen->id)) {
    log::warn(kProgramTarget, "[org] backfill skipped invalid org_id='{}'", chosen->id);
    return;
  }
  m::User updated = user;
  if (auto member = api::auth::fetch_member_me(env.api, user.access_token, chosen->id)) {
    updated.member_id = member->id;
  } else {
    log::warn(kProgramTarget, "[org] member_id backfill failed: {}", member.error());
  }
  updated.org_id = chosen->id;
  updated.org_name = chosen->name;
  if (!m::update_user_profile(*run->pool, updated)) return;
  log::info(kProgramTarget, "[org] backfilled org_name={} for existing user",
            fmt::format("Some({})", util::debug_string(chosen->name)));
  emit(env, shell::events::kUserUpdated);
}

Task<void> run_settings_refresh(RefreshTaskEnv env, std::shared_ptr<db::models::RuntimeSettings> settings,
                                std::shared_ptr<state::ActiveSettingsOrgId> active_org, std::string jitter_text) {
  co_await run_periodic(*env.timers, jitter_delay(jitter_text, kSettingsRefreshPeriod), kSettingsRefreshPeriod,
                        [env, settings, active_org] { return settings_refresh_once(env, settings, active_org); });
}

Task<void> run_projects_refresh(RefreshTaskEnv env, std::string jitter_text) {
  co_await projects_startup_check(env);
  co_await run_periodic(*env.timers, jitter_delay(jitter_text, kProjectsRefreshPeriod), kProjectsRefreshPeriod,
                        [env] { return projects_refresh_once(env); });
}

Task<void> backfill_org_member_id(RefreshTaskEnv env) {
  co_await env.timers->sleep_for(kBackfillDelay);
  co_await run_blocking([&] { backfill_org_member_id_now(env); });
}

Task<void> audit_accessibility_at_start(RefreshTaskEnv env) {
  co_await env.timers->sleep_for(kAccessibilityAuditDelay);
  timer::audit_permission_status("ACCESSIBILITY", timer::PermissionState::granted);
}

void start_settings_refresh(RefreshTaskEnv env, std::shared_ptr<db::models::RuntimeSettings> settings,
                            std::shared_ptr<state::ActiveSettingsOrgId> active_org, std::string jitter_text,
                            util::runtime::Runtime& runtime) {
  env.timers = &runtime.timers();
  util::runtime::spawn_detached(
      runtime.executor(),
      run_settings_refresh(std::move(env), std::move(settings), std::move(active_org), std::move(jitter_text)),
      "run_settings_refresh");
}

void start_projects_refresh(RefreshTaskEnv env, std::string jitter_text, util::runtime::Runtime& runtime) {
  env.timers = &runtime.timers();
  util::runtime::spawn_detached(runtime.executor(), run_projects_refresh(std::move(env), std::move(jitter_text)),
                                "run_projects_refresh");
}

void start_backfill_org_member_id(RefreshTaskEnv env, util::runtime::Runtime& runtime) {
  env.timers = &runtime.timers();
  util::runtime::spawn_detached(runtime.executor(), backfill_org_member_id(std::move(env)), "backfill_org_member_id");
}

void start_audit_accessibility_at_start(RefreshTaskEnv env, util::runtime::Runtime& runtime) {
  env.timers = &runtime.timers();
  util::runtime::spawn_detached(runtime.executor(), audit_accessibility_at_start(std::move(env)),
                                "audit_accessibility_at_start");
}

}  // namespace tembrel::app
