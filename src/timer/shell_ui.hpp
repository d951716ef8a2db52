#pragma once
#include "shell/app_handle.hpp"
#include "timer/timer_ui.hpp"

namespace tembrel::timer {

// The timer's window chores carried out through the application handle. Failures are dropped:
// the next occasion sends a complete state again.
class ShellTimerUi final : public TimerUi {
 public:
  explicit ShellTimerUi(shell::AppHandle app) : app_(std::move(app)) {}
  void emit_to_main(const std::string& event, const shell::JsonValue& payload) override;
  void emit_to_all(const std::string& event, const shell::JsonValue& payload) override;
  void show_notice(const std::string& body) override;
  void hide_idle_window() override;
  void set_main_enabled(bool enabled) override;

 private:
  shell::AppHandle app_;
};

}  // namespace tembrel::timer
