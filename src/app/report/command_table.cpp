#include "app/report/command_table.hpp"

#include "app/app_services.hpp"
#include "app/process_state.hpp"
#include "app/report/report.hpp"
#include "app/windows.hpp"
#include "util/result.hpp"

namespace tembrel::app::report {
namespace {

using namespace commands;

Answer submit_error_report(const CommandCall& c, const CommandEnv& e) {
  auto settings = TEMBREL_TRY(commands::take_state<db::models::RuntimeSettings>(c, e, "settings"));
  auto pool = TEMBREL_TRY(commands::take_state<db::Pool>(c, e, "pool"));
  const auto description = TEMBREL_TRY(commands::take_text(c, "description"));
  ReportEnv env;
  env.pool = pool.get();
  env.settings = settings.get();
  std::shared_ptr<const AppServices> svc;
  if (e.app) {
    svc = services(*e.app);
    env.folders = svc->folders.get();
    env.store = svc->token_store.get();
    env.version = e.app->context().version;
    env.client = svc->state->crash_reports;
  }
  if (auto r = cmd_submit_error_report(env, description); !r) return reject(std::move(r.error()));
  return Json(nullptr);
}

Answer open_report(const CommandCall& c, const CommandEnv& e) {
  if (!e.app) return commands::not_available(c, e);
  if (auto r = open_report_window(*e.app); !r) return reject(std::move(r.error()));
  return Json(nullptr);
}

}  // namespace

void register_report_commands(commands::CommandTable& table) {
  table.set_body("cmd_submit_error_report", commands::AnswerBody(&submit_error_report));
  table.set_body("cmd_open_report_window", commands::AnswerBody(&open_report));
}

}  // namespace tembrel::app::report
