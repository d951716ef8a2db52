#pragma once
// The idle prompt's commands: the window says it is ready, and the member's three decisions.
// A decision ends the prompt on the desktop first, then queues its message for the timer; the
// timer's own rules decide what follows, and its events tell the interface.
#include <expected>
#include <optional>
#include <string>

#include "shell/app_handle.hpp"
#include "shell/types.hpp"
#include "timer/timer_handle.hpp"

namespace tembrel::app::commands {

// "idle-active" with `active`, to main only; the emit's own failure.
shell::ShellResult<void> emit_idle_active(const shell::AppHandle& app, bool active);
// "idle-active" false, the idle window hidden (kept for the next prompt), main restored and focused.
void end_idle_prompt(const shell::AppHandle& app);

// `app` null: no windows to end the prompt on. Each answers null once its message is in the inbox, or fails with "channel closed".
std::expected<shell::JsonValue, std::string> cmd_idle_window_ready(const timer::TimerHandle& timer);
std::expected<shell::JsonValue, std::string> cmd_keep_idle_time(const shell::AppHandle* app,
                                                                 const timer::TimerHandle& timer);
std::expected<shell::JsonValue, std::string> cmd_stop_after_idle(const shell::AppHandle* app,
                                                                  const timer::TimerHandle& timer);
// Without a project the timer's last project is resumed; without that nothing is queued.
std::expected<shell::JsonValue, std::string> cmd_resume_after_idle(const shell::AppHandle* app,
                                                                    const timer::TimerHandle& timer,
                                                                    std::optional<std::string> project_id);

}  // namespace tembrel::app::commands
