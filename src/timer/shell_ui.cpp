#include "timer/shell_ui.hpp"

namespace tembrel::timer {

void ShellTimerUi::emit_to_main(const std::string& event, const shell::JsonValue& payload) {
  (void)app_.emit_to("main", event, payload);
}

void ShellTimerUi::emit_to_all(const std::string& event, const shell::JsonValue& payload) {
  (void)app_.emit(event, payload);
}

void ShellTimerUi::show_notice(const std::string& body) {
  if (auto n = app_.notifications()) (void)n->show({"Tembrel", body, false});
}

void ShellTimerUi::hide_idle_window() {
  (void)app_.emit_to("main", "idle-active", shell::JsonValue(false));
  if (auto w = app_.get_window("idle")) (void)w->hide();
}

void ShellTimerUi::set_main_enabled(bool enabled) {
  if (auto w = app_.get_window("main")) (void)w->set_enabled(enabled);
}

}  // namespace tembrel::timer
