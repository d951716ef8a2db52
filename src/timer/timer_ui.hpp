#pragma once
// What the timer needs of the window shell: events, notices and the window chores of the idle
// prompt. The shell adapter forwards to the application handle; tests record every call
// (testing/recording_timer_ui.hpp).
#include <expected>
#include <string>
#include <string_view>

#include "shell/types.hpp"

namespace tembrel::timer {

class TimerUi {
 public:
  virtual ~TimerUi() = default;
  // Sends an event to the window labelled "main" only. Failures are the caller's to ignore.
  virtual void emit_to_main(std::string_view event, const shell::JsonValue& payload) = 0;
  // Sends an event to every window.
  virtual void emit_to_all(std::string_view event, const shell::JsonValue& payload) = 0;
  // A desktop notification titled "Tembrel".
  virtual void show_notice(const std::string& body) = 0;
  // "idle-active" false to main and the idle window hidden.
  virtual void hide_idle_window() = 0;
  // Input on the window "main" on or off.
  virtual void set_main_enabled(bool enabled) = 0;

  // The idle prompt's window chores; every result but the build's is ignored.
  virtual bool idle_window_exists() = 0;
  // Builds the idle window hidden at `route`; the shell's text when it cannot.
  virtual std::expected<void, std::string> build_idle_window(const std::string& route) = 0;
  virtual void eval_in_idle_window(const std::string& script) = 0;
  // Always on top, visible on every workspace, unminimised and shown.
  virtual void present_idle_window() = 0;
  // Shown once more and given the focus.
  virtual void focus_idle_window() = 0;
  virtual void close_idle_window() = 0;
  // "idle-active" with `active`, to main only.
  virtual void emit_idle_active(bool active) = 0;
  // Main not on top, then its input off, while the prompt is up.
  virtual void lock_main_for_idle() = 0;
  // Main's input and its always-on-top setting back (and "idle-active" false).
  virtual void restore_main_after_idle() = 0;
  // A crash-report message at warning level.
  virtual void report_warning(const std::string& text) = 0;
};

}  // namespace tembrel::timer
