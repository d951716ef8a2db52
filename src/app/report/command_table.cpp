#include "app/report/command_table.hpp"

#include "app/app_services.hpp"
#include "app/commands/managed.hpp"
#include "app/process_state.hpp"
#include "app/report/report.hpp"
#include "app/windows.hpp"

namespace tembrel::app::report {

std::vector<commands::Command> report_commands() {
  using namespace commands;
  return {
      command("cmd_open_report_window", Runs::Async, takes(), answers("null"),
              [](const CommandCall& c, const CommandEnv& e) -> Answer {
                if (!e.app) return not_available(c, e);
                return null_or_reject(open_report_window(*e.app));
              }),
      command("cmd_submit_error_report", Runs::Async,
              takes(managed::settings, managed::pool, text("description")), answers("null"),
              [](const CommandCall&, const CommandEnv& e, std::shared_ptr<db::models::RuntimeSettings> settings,
                 std::shared_ptr<db::Pool> pool, const std::string& description) -> Answer {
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
                  env.log_file_missing = svc->state->log_file_missing;
                }
                return null_or_reject(cmd_submit_error_report(env, description));
              }),
  };
}

}  // namespace tembrel::app::report
