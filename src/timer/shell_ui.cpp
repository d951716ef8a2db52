#include "timer/shell_ui.hpp"

#include "crash/client.hpp"
#include "shell/events.hpp"

namespace tembrel::timer {

void ShellTimerUi::emit_to_main(std::string_view event, const shell::JsonValue& payload) {
  (void)app_.emit_to("main", event, payload);
}

void ShellTimerUi::emit_to_all(std::string_view event, const shell::JsonValue& payload) {
  (void)app_.emit(event, payload);
}

void ShellTimerUi::show_notice(const std::string& body) {
  if (auto n = app_.notifications()) (void)n->show({"Tembrel", body, false});
}

void ShellTimerUi::hide_idle_window() {
  emit_idle_active(false);
  if (auto w = app_.get_window("idle")) (void)w->hide();
}

void ShellTimerUi::set_main_enabled(bool enabled) {
  if (auto w = app_.get_window("main")) (void)w->set_enabled(enabled);
}

bool ShellTimerUi::idle_window_exists() { return app_.get_window("idle").has_value(); }

std::expected<void, std::string> ShellTimerUi::build_idle_window(const std::string& route) {
  if (app_side_.build_idle_window) return app_side_.build_idle_window(route);
  return std::unexpected(std::string{"no idle window builder"});
}

void ShellTimerUi::eval_in_idle_window(const std::string& script) {
  if (auto w = app_.get_window("idle")) (void)w->eval(script);
}

void ShellTimerUi::present_idle_window() {
  auto w = app_.get_window("idle");
  if (!w) return;
  // Visible on every workspace is a property the window is built with.
  (void)w->set_always_on_top(true);
  (void)w->unminimize();
  (void)w->show();
}

void ShellTimerUi::focus_idle_window() {
  auto w = app_.get_window("idle");
  if (!w) return;
  (void)w->show();
  (void)w->set_focus();
}

void ShellTimerUi::close_idle_window() {
  if (auto w = app_.get_window("idle")) (void)w->destroy();
}

void ShellTimerUi::emit_idle_active(bool active) {
  (void)app_.emit_to("main", shell::events::kIdleActive, shell::JsonValue(active));
}

void ShellTimerUi::lock_main_for_idle() {
  auto w = app_.get_window("main");
  if (!w) return;
  (void)w->set_always_on_top(false);
  (void)w->set_enabled(false);
}

void ShellTimerUi::restore_main_after_idle() {
  if (app_side_.restore_main_after_idle) {
    app_side_.restore_main_after_idle();
    return;
  }
  emit_idle_active(false);
  set_main_enabled(true);
}

void ShellTimerUi::report_warning(const std::string& text) {
  (void)crash::capture_crash_report_message(text, crash::Level::Warning);
}

}  // namespace tembrel::timer
