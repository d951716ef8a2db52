#include "app/commands/timer_state.hpp"

namespace tembrel::app::commands {

shell::JsonValue cmd_get_timer_state(const timer::TimerHandle& state) {
  const bool running = state.running->load();
  bool on_break = false;
  const auto project = state.project_id->with([&](const std::optional<std::string>& p) {
    on_break = state.on_break->load();
    return p;
  });
  shell::JsonValue j = shell::JsonValue::object();
  j["is_running"] = running;
  j["project_id"] = project ? shell::JsonValue(*project) : shell::JsonValue(nullptr);
  j["on_break"] = on_break;
  return j;
}

shell::JsonValue cmd_stop_and_quit(const timer::TimerHandle& state, const std::function<void()>& exit_app,
                                   std::chrono::nanoseconds wait) {
  (void)timer::stop_timer_for_quit(state, wait);
  if (exit_app) exit_app();
  return nullptr;
}

shell::JsonValue cmd_force_quit(const timer::TimerHandle* state, const std::function<void()>& exit_app,
                                std::chrono::nanoseconds wait) {
  if (state) (void)timer::save_progress_for_quit(*state, wait);
  if (exit_app) exit_app();
  return nullptr;
}

}  // namespace tembrel::app::commands
