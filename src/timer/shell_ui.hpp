#pragma once
#include <functional>

#include "shell/app_handle.hpp"
#include "timer/timer_ui.hpp"

namespace tembrel::timer {

// The timer's window chores carried out through the application handle. Failures are dropped:
// the next occasion sends a complete state again.
class ShellTimerUi final : public TimerUi {
 public:
  // What the application layer does for the timer: the idle window's build (its definition,
  // the resource check) and main's restore (it reads the client preferences).
  struct AppSide {
    std::function<std::expected<void, std::string>(const std::string& route)> build_idle_window;
    std::function<void()> restore_main_after_idle;
  };
  explicit ShellTimerUi(shell::AppHandle app, AppSide app_side = {})
      : app_(std::move(app)), app_side_(std::move(app_side)) {}
  void emit_to_main(std::string_view event, const shell::JsonValue& payload) override;
  void emit_to_all(std::string_view event, const shell::JsonValue& payload) override;
  void show_notice(const std::string& body) override;
  void hide_idle_window() override;
  void set_main_enabled(bool enabled) override;
  bool idle_window_exists() override;
  std::expected<void, std::string> build_idle_window(const std::string& route) override;
  void eval_in_idle_window(const std::string& script) override;
  void present_idle_window() override;
  void focus_idle_window() override;
  void close_idle_window() override;
  void emit_idle_active(bool active) override;
  void lock_main_for_idle() override;
  void restore_main_after_idle() override;
  void report_warning(const std::string& text) override;

 private:
  shell::AppHandle app_;
  AppSide app_side_;
};

}  // namespace tembrel::timer
