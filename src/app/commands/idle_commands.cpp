#include "app/commands/idle_commands.hpp"

#include "app/windows.hpp"
#include "shell/events.hpp"
#include "timer/commands.hpp"
#include "util/log.hpp"
#include "util/log_targets.hpp"

namespace tembrel::app::commands {
namespace {


// The idle prompt's commands wait for room in the inbox as long as it takes, never for the actor.
std::expected<shell::JsonValue, std::string> queued(timer::SendStatus status) {
  if (status != timer::SendStatus::Sent) return std::unexpected(std::string{timer::TIMER_CHANNEL_CLOSED});
  return shell::JsonValue(nullptr);
}

std::expected<shell::JsonValue, std::string> queue(const timer::TimerHandle& timer, timer::TimerCommand cmd) {
  return queued(timer.tx.send(std::move(cmd)));
}

// The member answered this presentation: the window's later destruction is no unanswered close.
void mark_answered(const timer::TimerHandle& timer) {
  if (timer.idle_window_state) timer.idle_window_state->dismiss_up_to(timer.idle_window_state->generation.load());
}

}  // namespace

shell::ShellResult<void> emit_idle_active(const shell::AppHandle& app, bool active) {
  return app.emit_to("main", shell::events::kIdleActive, shell::JsonValue(active));
}

void end_idle_prompt(const shell::AppHandle& app) {
  (void)emit_idle_active(app, false);
  if (auto idle = app.get_window("idle")) (void)idle->hide();
  restore_main_after_idle(app);
  if (auto main = app.get_window("main")) (void)main->set_focus();
}

std::expected<shell::JsonValue, std::string> cmd_idle_window_ready(const timer::TimerHandle& timer) {
  return queue(timer, timer::TimerCommand::idle_window_ready());
}

std::expected<shell::JsonValue, std::string> cmd_keep_idle_time(const shell::AppHandle* app,
                                                                 const timer::TimerHandle& timer) {
  if (app) end_idle_prompt(*app);
  mark_answered(timer);
  return queue(timer, timer::TimerCommand::keep_idle_time());
}

std::expected<shell::JsonValue, std::string> cmd_stop_after_idle(const shell::AppHandle* app,
                                                                  const timer::TimerHandle& timer) {
  if (app) end_idle_prompt(*app);
  mark_answered(timer);
  return queued(timer.stop());
}

std::expected<shell::JsonValue, std::string> cmd_resume_after_idle(const shell::AppHandle* app,
                                                                    const timer::TimerHandle& timer,
                                                                    std::optional<std::string> project_id) {
  if (!project_id) {
    project_id = timer.project_id->get();
    if (!project_id) {
      log::warn(log::kCommandsTarget, "[cmd_resume_after_idle] no last_project_id \u2014 cannot resume timer");
      if (app) end_idle_prompt(*app);
      mark_answered(timer);
      return shell::JsonValue(nullptr);
    }
  }
  if (app) end_idle_prompt(*app);
  mark_answered(timer);
  return queue(timer, timer::TimerCommand::resume_after_idle(std::move(*project_id)));
}

}  // namespace tembrel::app::commands
