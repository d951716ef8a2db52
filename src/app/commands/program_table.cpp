// The bodies the program installs in the dispatcher table beyond this module's own: the timer
// commands, the account commands, the privacy gate and the idle decisions. A subsystem that brings
// its own bodies registers them here, in one place.
#include <exception>
#include <optional>

#include <fmt/format.h>

#include "app/app_services.hpp"
#include "app/process_state.hpp"
#include "app/commands/desktop_commands.hpp"
#include "app/commands/dispatcher.hpp"
#include "app/commands/idle_commands.hpp"
#include "app/commands/member_data.hpp"
#include "app/commands/settings_org.hpp"
#include "app/commands/update_commands.hpp"
#include "app/notes/command_table.hpp"
#include "app/report/command_table.hpp"
#include "app/commands/timer_state.hpp"
#include "app/privacy.hpp"
#include "app/session/session.hpp"
#include "app/session/wiring.hpp"
#include "app/settings_manifest/settings_manifest.hpp"
#include "app/state/managed_state.hpp"
#include "auth/browser_sign_in_state.hpp"
#include "db/models/runtime_settings.hpp"
#include "timer/timer_handle.hpp"
#include "app/windows.hpp"
#include "db/pool.hpp"
#include "timer/commands.hpp"
#include "util/log.hpp"
#include "util/result.hpp"
#include "util/runtime/runtime.hpp"

namespace tembrel::app::commands {
namespace {

std::function<void()> exit_zero(const CommandEnv& env) {
  return [exit = env.exit] {
    if (exit) exit(0);
  };
}

void register_timer_commands(CommandTable& t) {
  t.set_body("cmd_get_timer_state", AnswerBody([](const CommandCall& c, const CommandEnv& e) -> Answer {
               auto timer = TEMBREL_TRY(take_state<timer::TimerHandle>(c, e, "state"));
               return cmd_get_timer_state(*timer);
             }));
  t.set_body("cmd_stop_and_quit", AnswerBody([](const CommandCall& c, const CommandEnv& e) -> Answer {
               auto timer = TEMBREL_TRY(take_state<timer::TimerHandle>(c, e, "state"));
               return cmd_stop_and_quit(*timer, exit_zero(e));
             }));
  t.set_body("cmd_force_quit", AnswerBody([](const CommandCall&, const CommandEnv& e) -> Answer {
               return cmd_force_quit(exit_zero(e));
             }));
  t.set_body("start_worker_timer", AnswerBody([](const CommandCall& c, const CommandEnv& e) -> Answer {
               const auto project = TEMBREL_TRY(take_text(c, "projectId"));
               auto timer = TEMBREL_TRY(take_state<timer::TimerHandle>(c, e, "state"));
               auto pool = TEMBREL_TRY(take_state<db::Pool>(c, e, "pool"));
               auto settings = TEMBREL_TRY(take_state<db::models::RuntimeSettings>(c, e, "settings"));
               timer::StartContext ctx;
               ctx.pool = pool;
               const auto svc = TEMBREL_TRY(take_services(c, e));
               ctx.clock = svc->clock;
               ctx.token_store = svc->token_store.get();
               if (auto r = timer::start_worker_timer(*timer, ctx, *settings, project); !r) {
                 return std::unexpected(r.error().to_json());
               }
               return Json(nullptr);
             }));
  t.set_body("stop_worker_timer", AnswerBody([](const CommandCall& c, const CommandEnv& e) -> Answer {
               auto timer = TEMBREL_TRY(take_state<timer::TimerHandle>(c, e, "state"));
               if (auto r = timer::stop_worker_timer(*timer); !r) return reject(r.error());
               return Json(nullptr);
             }));
  t.set_body("break_worker_timer", AnswerBody([](const CommandCall& c, const CommandEnv& e) -> Answer {
               auto timer = TEMBREL_TRY(take_state<timer::TimerHandle>(c, e, "state"));
               if (auto r = timer::break_worker_timer(*timer); !r) return reject(r.error());
               return Json(nullptr);
             }));
  const auto idle_answer = [](std::expected<Json, std::string> r) -> Answer {
    if (!r) return reject(r.error());
    return *r;
  };
  t.set_body("cmd_stop_after_idle", AnswerBody([idle_answer](const CommandCall& c, const CommandEnv& e) -> Answer {
               auto timer = TEMBREL_TRY(take_state<timer::TimerHandle>(c, e, "state"));
               return idle_answer(cmd_stop_after_idle(e.app.get(), *timer));
             }));
  t.set_body("cmd_keep_idle_time", AnswerBody([idle_answer](const CommandCall& c, const CommandEnv& e) -> Answer {
               auto timer = TEMBREL_TRY(take_state<timer::TimerHandle>(c, e, "state"));
               return idle_answer(cmd_keep_idle_time(e.app.get(), *timer));
             }));
  t.set_body("cmd_resume_after_idle", AnswerBody([idle_answer](const CommandCall& c, const CommandEnv& e) -> Answer {
               auto timer = TEMBREL_TRY(take_state<timer::TimerHandle>(c, e, "state"));
               auto project = TEMBREL_TRY(take_optional_text(c, "projectId"));
               return idle_answer(cmd_resume_after_idle(e.app.get(), *timer, std::move(project)));
             }));
  t.set_body("cmd_idle_window_ready", AnswerBody([idle_answer](const CommandCall& c, const CommandEnv& e) -> Answer {
               auto timer = TEMBREL_TRY(take_state<timer::TimerHandle>(c, e, "state"));
               return idle_answer(cmd_idle_window_ready(*timer));
             }));
}

// ---- account commands: coroutines on the runtime, answered when they end ----------------

namespace rt = util::runtime;
using AnswerTask = rt::Task<Answer>;

rt::Task<void> reply_when_done(AnswerTask task, Reply reply) {
  std::optional<Answer> answer;
  try {
    answer.emplace(co_await std::move(task));
  } catch (const std::exception& e) {
    log::error("tembrel_lib::commands", "command body failed: {}", e.what());
    answer.emplace(reject(e.what()));
  } catch (...) {
    log::error("tembrel_lib::commands", "command body failed");
    answer.emplace(reject("command failed"));
  }
  reply(std::move(*answer));
}

AnswerTask null_or_text(rt::Task<std::expected<void, std::string>> task) {
  auto done = co_await std::move(task);
  if (!done) co_return Answer(reject(std::move(done.error())));
  co_return Answer(Json(nullptr));
}

AnswerTask value_or_text(rt::Task<std::expected<nlohmann::ordered_json, std::string>> task) {
  auto done = co_await std::move(task);
  if (!done) co_return Answer(reject(std::move(done.error())));
  co_return Answer(std::move(*done));
}

AnswerTask value_or_object(rt::Task<std::expected<nlohmann::ordered_json, nlohmann::ordered_json>> task) {
  auto done = co_await std::move(task);
  if (!done) co_return Answer(std::unexpected(std::move(done.error())));
  co_return Answer(std::move(*done));
}

// What an account body gets: the application handle and the registered account services.
struct AccountCall {
  shell::AppHandle app;
  std::shared_ptr<AccountServices> services;
};

std::expected<AccountCall, Json> account_call(const CommandCall& c, const CommandEnv& e) {
  auto services = TEMBREL_TRY(take_state<AccountServices>(c, e, "wiring"));
  if (!e.app || !services->runtime) return reject(fmt::format("{} is not available in this build", c.name));
  return AccountCall{*e.app, std::move(services)};
}

// A body that starts `make(app, wiring)` on the runtime and answers the call when it ends.
// `check` takes the managed state the command needs first, so a missing one is answered at once.
template <class Check, class Make>
Body account_body(Check check, Make make) {
  return [check, make](CommandCall c, const CommandEnv& e) {
    if (auto checked = check(c, e); !checked) return c.reply(std::unexpected(std::move(checked.error())));
    auto call = account_call(c, e);
    if (!call) return c.reply(std::unexpected(std::move(call.error())));
    rt::spawn_detached(call->services->runtime->executor(),
                       reply_when_done(make(call->app, call->services->wiring), c.reply), c.name);
  };
}

void register_account_commands(CommandTable& t) {
  using session::AccountWiring;
  t.set_body("cmd_sign_in_with_browser",
             account_body(
                 [](const CommandCall& c, const CommandEnv& e) -> std::expected<void, Json> {
                   TEMBREL_TRY_VOID(take_state<db::Pool>(c, e, "pool"));
                   TEMBREL_TRY_VOID(take_state<auth::BrowserSignInState>(c, e, "signIn"));
                   return {};
                 },
                 [](const shell::AppHandle& app, const AccountWiring& w) {
                   return value_or_object(session::cmd_sign_in_with_browser(app, w));
                 }));
  t.set_body("cmd_logout", account_body(
                               [](const CommandCall& c, const CommandEnv& e) -> std::expected<void, Json> {
                                 TEMBREL_TRY_VOID(take_state<timer::TimerHandle>(c, e, "state"));
                                 TEMBREL_TRY_VOID(take_state<db::Pool>(c, e, "pool"));
                                 return {};
                               },
                               [](const shell::AppHandle& app, const AccountWiring& w) {
                                 return null_or_text(session::cmd_logout(session::account_env(app, w)));
                               }));
  const auto needs_pool = [](const CommandCall& c, const CommandEnv& e) -> std::expected<void, Json> {
    TEMBREL_TRY_VOID(take_state<db::Pool>(c, e, "pool"));
    return {};
  };
  t.set_body("cmd_get_current_user",
             account_body(needs_pool, [](const shell::AppHandle& app, const AccountWiring& w) {
               return value_or_text(session::cmd_get_current_user(session::account_env(app, w)));
             }));
  t.set_body("cmd_refresh_user", account_body(needs_pool, [](const shell::AppHandle& app, const AccountWiring& w) {
               return null_or_text(session::cmd_refresh_user(session::account_env(app, w)));
             }));
}

void register_privacy_commands(CommandTable& t) {
  t.set_body("cmd_is_privacy_accepted", AnswerBody([](const CommandCall& c, const CommandEnv& e) -> Answer {
               const auto svc = TEMBREL_TRY(take_services(c, e));
               auto accepted = settings_manifest::is_privacy_accepted(*svc->folders);
               if (!accepted) return reject(accepted.error());
               return Json(*accepted);
             }));
  t.set_body("cmd_accept_privacy", AnswerBody([](const CommandCall& c, const CommandEnv& e) -> Answer {
               const auto svc = TEMBREL_TRY(take_services(c, e));
               if (auto r = accept_privacy(e.app.get(), *svc->state->settings_writes, *svc->folders, *svc->clock); !r)
                 return reject(r.error());
               return Json(nullptr);
             }));
  t.set_body("cmd_decline_privacy", AnswerBody([](const CommandCall&, const CommandEnv& e) -> Answer {
               decline_privacy(e.exit);
               return Json(nullptr);
             }));
}

void register_status_commands(CommandTable& t) {
  t.set_body("cmd_get_require_notes", AnswerBody([](const CommandCall& c, const CommandEnv& e) -> Answer {
               auto settings = TEMBREL_TRY(take_state<db::models::RuntimeSettings>(c, e, "settings"));
               return Json(settings->get().require_notes);
             }));
}

// ---- the member's projects, totals, preferences and settings organisation ---------------

// What these bodies use: the pool (a command parameter), the service address, the clock and
// the windows to tell.
std::expected<session::AccountEnv, Json> member_env(const CommandCall& c, const CommandEnv& e) {
  auto pool = TEMBREL_TRY(take_state<db::Pool>(c, e, "pool"));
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

template <class F>
AnswerBody member_body(F f) {
  return [f](const CommandCall& c, const CommandEnv& e) -> Answer {
    auto env = TEMBREL_TRY(member_env(c, e));
    return f(c, e, env);
  };
}

// The settings bodies also take the two pieces of settings state.
std::expected<session::AccountEnv, Json> with_settings_state(const CommandCall& c, const CommandEnv& e,
                                                             session::AccountEnv env) {
  env.runtime_settings = TEMBREL_TRY(take_state<db::models::RuntimeSettings>(c, e, "settings"));
  env.active_org = TEMBREL_TRY(take_state<state::ActiveSettingsOrgId>(c, e, "activeSettingsOrgId"));
  return env;
}

void register_member_data_commands(CommandTable& t) {
  using Env = session::AccountEnv;
  t.set_body("cmd_get_projects", member_body([](const CommandCall&, const CommandEnv&, const Env& env) {
               return cmd_get_projects(env);
             }));
  t.set_body("cmd_refresh_projects", member_body([](const CommandCall&, const CommandEnv&, const Env& env) {
               return cmd_refresh_projects(env);
             }));
  t.set_body("cmd_get_today_secs", member_body([](const CommandCall&, const CommandEnv&, const Env& env) {
               return cmd_get_today_secs(env);
             }));
  t.set_body("cmd_get_today_secs_by_project", member_body([](const CommandCall&, const CommandEnv&, const Env& env) {
               return cmd_get_today_secs_by_project(env);
             }));
  t.set_body("cmd_get_preference", member_body([](const CommandCall& c, const CommandEnv&, const Env& env) -> Answer {
               const auto key = TEMBREL_TRY(take_text(c, "key"));
               return cmd_get_preference(env, key);
             }));
  t.set_body("cmd_set_preference", member_body([](const CommandCall& c, const CommandEnv&, const Env& env) -> Answer {
               const auto key = TEMBREL_TRY(take_text(c, "key"));
               const auto value = TEMBREL_TRY(take_text(c, "value"));
               return cmd_set_preference(env, key, value);
             }));
  t.set_body("cmd_refresh_settings", member_body([](const CommandCall& c, const CommandEnv& e, const Env& env) -> Answer {
               return cmd_refresh_settings(TEMBREL_TRY(with_settings_state(c, e, env)));
             }));
  t.set_body("cmd_apply_project_settings",
             member_body([](const CommandCall& c, const CommandEnv& e, const Env& env) -> Answer {
               const auto org = TEMBREL_TRY(take_optional_text(c, "orgId"));
               return cmd_apply_project_settings(TEMBREL_TRY(with_settings_state(c, e, env)), org);
             }));
  t.set_body("cmd_check_for_updates", AnswerBody([](const CommandCall& c, const CommandEnv& e) -> Answer {
               if (!e.app) return not_available(c, e);
               return cmd_check_for_updates(*e.app);
             }));
}

}  // namespace

std::shared_ptr<CommandTable> program_command_table() {
  auto table = std::make_shared<CommandTable>();
  register_timer_commands(*table);
  register_account_commands(*table);
  register_privacy_commands(*table);
  register_status_commands(*table);
  register_member_data_commands(*table);
  notes::register_notes_commands(*table);
  register_desktop_commands(*table);
  report::register_report_commands(*table);
  return table;
}

}  // namespace tembrel::app::commands
