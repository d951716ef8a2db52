// The signed-in member's data: projects, today's totals, the per-user preferences and the
// settings organisation. Each body blocks on the database or the service.
#include <optional>
#include <string>

#include "app/app_services.hpp"
#include "app/process_state.hpp"
#include "app/commands/managed.hpp"
#include "app/commands/member_data.hpp"
#include "app/commands/settings_org.hpp"
#include "app/commands/tables.hpp"
#include "app/session/session.hpp"
#include "app/session/wiring.hpp"
#include "util/result.hpp"

namespace tembrel::app::commands {
namespace {

using Pool = std::shared_ptr<db::Pool>;
using Settings = std::shared_ptr<db::models::RuntimeSettings>;
using ActiveOrg = std::shared_ptr<state::ActiveSettingsOrgId>;

// What these bodies use: the pool the command takes, the service address, the clock and the
// windows to tell.
std::expected<session::AccountEnv, Json> member_env(const CommandCall& c, const CommandEnv& e, Pool pool) {
  const auto svc = TEMBREL_TRY(take_services(c, e));
  session::AccountEnv env;
  env.api = api::ApiConfig::built_in();
  if (auto account = e.app->try_state<AccountServices>()) env = session::account_env(*e.app, account->wiring);
  env.cells = svc->state->account_cells();
  env.clock = svc->clock;
  env.store = svc->token_store.get();
  env.pool = std::move(pool);
  return env;
}

// A body of `f(env, rest...)`, where the command takes the pool first and `rest` after it.
template <class F>
auto with_member_env(F f) {
  return [f](const CommandCall& c, const CommandEnv& e, Pool pool, auto&&... rest) -> Answer {
    auto env = TEMBREL_TRY(member_env(c, e, std::move(pool)));
    return f(env, std::forward<decltype(rest)>(rest)...);
  };
}

session::AccountEnv with_settings_state(session::AccountEnv env, Settings settings, ActiveOrg active_org) {
  env.runtime_settings = std::move(settings);
  env.active_org = std::move(active_org);
  return env;
}

}  // namespace

std::vector<Command> member_commands() {
  using Env = session::AccountEnv;
  return {
      command("cmd_get_projects", Runs::Async, takes(managed::pool), answers("Project[]"),
              with_member_env([](const Env& env) { return cmd_get_projects(env); })),
      // Answers "<n> orgs, <m> projects".
      command("cmd_refresh_projects", Runs::Async, takes(managed::pool), answers("string"),
              with_member_env([](const Env& env) { return cmd_refresh_projects(env); })),
      command("cmd_apply_project_settings", Runs::Async,
              takes(managed::pool, managed::settings, managed::active_settings_org, optional_text("orgId")),
              answers("null"),
              with_member_env([](const Env& env, Settings settings, ActiveOrg active_org,
                                 const std::optional<std::string>& org) {
                return cmd_apply_project_settings(with_settings_state(env, std::move(settings), std::move(active_org)),
                                                  org);
              })),
      command("cmd_refresh_settings", Runs::Async,
              takes(managed::pool, managed::settings, managed::active_settings_org), answers("null"),
              with_member_env([](const Env& env, Settings settings, ActiveOrg active_org) {
                return cmd_refresh_settings(with_settings_state(env, std::move(settings), std::move(active_org)));
              })),
      command("cmd_get_today_secs", Runs::Async, takes(managed::pool), answers("number"),
              with_member_env([](const Env& env) { return cmd_get_today_secs(env); })),
      command("cmd_get_today_secs_by_project", Runs::Async, takes(managed::pool), answers("SecsByProject"),
              with_member_env([](const Env& env) { return cmd_get_today_secs_by_project(env); })),
      // Before a sign-out, how much tracked time it leaves waiting for the member's next sign-in.
      command("cmd_get_unsent_secs", Runs::Async, takes(managed::pool), answers("number"),
              with_member_env([](const Env& env) { return cmd_get_unsent_secs(env); })),
      command("cmd_get_preference", Runs::Async, takes(managed::pool, text("key")), answers("string | null"),
              with_member_env([](const Env& env, const std::string& key) { return cmd_get_preference(env, key); })),
      command("cmd_set_preference", Runs::Async, takes(managed::pool, text("key"), text("value")), answers("null"),
              with_member_env([](const Env& env, const std::string& key, const std::string& value) {
                return cmd_set_preference(env, key, value);
              })),
  };
}

}  // namespace tembrel::app::commands
