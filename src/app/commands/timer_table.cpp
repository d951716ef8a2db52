// The timer's commands: its state, Start, Stop and Break, the two ways to quit, and the idle
// prompt's decisions.
#include <optional>
#include <string>

#include "app/app_services.hpp"
#include "app/commands/idle_commands.hpp"
#include "app/commands/managed.hpp"
#include "app/commands/tables.hpp"
#include "app/commands/timer_state.hpp"
#include "timer/commands.hpp"
#include "util/result.hpp"

namespace tembrel::app::commands {
namespace {

using Timer = std::shared_ptr<timer::TimerHandle>;

std::function<void()> exit_with_zero(const CommandEnv& env) {
  return [exit = env.exit] {
    if (exit) exit(0);
  };
}

Answer idle_answer(std::expected<Json, std::string> r) {
  if (!r) return reject(std::move(r.error()));
  return std::move(*r);
}

}  // namespace

std::vector<Command> timer_commands() {
  return {
      command("cmd_get_timer_state", Runs::Async, takes(managed::timer_state), answers("TimerState"),
              [](const CommandCall&, const CommandEnv&, Timer timer) { return cmd_get_timer_state(*timer); }),
      command("cmd_keep_idle_time", Runs::Async, takes(managed::timer_state), answers("null"),
              [](const CommandCall&, const CommandEnv& e, Timer timer) {
                return idle_answer(cmd_keep_idle_time(e.app.get(), *timer));
              }),
      command("cmd_idle_window_ready", Runs::Async, takes(managed::timer_state), answers("null"),
              [](const CommandCall&, const CommandEnv&, Timer timer) {
                return idle_answer(cmd_idle_window_ready(*timer));
              }),
      // Without a project, on the project the timer had.
      command("cmd_resume_after_idle", Runs::Async, takes(managed::timer_state, optional_text("projectId")),
              answers("null"),
              [](const CommandCall&, const CommandEnv& e, Timer timer, std::optional<std::string> project) {
                return idle_answer(cmd_resume_after_idle(e.app.get(), *timer, std::move(project)));
              }),
      command("cmd_stop_after_idle", Runs::Async, takes(managed::timer_state), answers("null"),
              [](const CommandCall&, const CommandEnv& e, Timer timer) {
                return idle_answer(cmd_stop_after_idle(e.app.get(), *timer));
              }),
      command("start_worker_timer", Runs::Async,
              takes(text("projectId"), managed::timer_state, managed::pool, managed::settings), answers("null"),
              [](const CommandCall& c, const CommandEnv& e, const std::string& project, Timer timer,
                 std::shared_ptr<db::Pool> pool, std::shared_ptr<db::models::RuntimeSettings> settings) -> Answer {
                timer::StartContext ctx;
                ctx.pool = std::move(pool);
                const auto svc = TEMBREL_TRY(take_services(c, e));
                ctx.clock = svc->clock;
                ctx.token_store = svc->token_store.get();
                if (auto r = timer::start_worker_timer(*timer, ctx, *settings, project); !r) {
                  return std::unexpected(r.error().to_json());
                }
                return Json(nullptr);
              }),
      command("stop_worker_timer", Runs::Async, takes(managed::timer_state), answers("null"),
              [](const CommandCall&, const CommandEnv&, Timer timer) {
                return null_or_reject(timer::stop_worker_timer(*timer));
              }),
      command("break_worker_timer", Runs::Async, takes(managed::timer_state), answers("null"),
              [](const CommandCall&, const CommandEnv&, Timer timer) {
                return null_or_reject(timer::break_worker_timer(*timer));
              }),
      command("cmd_force_quit", Runs::Async, takes(), answers("null"),
              [](const CommandCall&, const CommandEnv& e) {
                const auto timer = e.app ? e.app->try_state<timer::TimerHandle>() : nullptr;
                return cmd_force_quit(timer.get(), exit_with_zero(e));
              }),
      command("cmd_stop_and_quit", Runs::Async, takes(managed::timer_state), answers("null"),
              [](const CommandCall&, const CommandEnv& e, Timer timer) {
                return cmd_stop_and_quit(*timer, exit_with_zero(e));
              }),
  };
}

}  // namespace tembrel::app::commands
