#pragma once
// The window-event hook: the reactions of the application to its windows' events (the tray's show
// item follows the start window), the main-window close request and the Stop that stands in for
// an unanswered idle prompt.
#include <functional>
#include <mutex>

#include "timer/timer_inbox.hpp"
#include "shell/app_handle.hpp"
#include "shell/window.hpp"

namespace tembrel::app {

void handle_window_event(const shell::Window& window, shell::WindowEvent& event);

// Counts the unsent work, tells the interface, and hides `main` to the tray when nothing is
// unsent and the timer is stopped.
void handle_main_close_request(const shell::AppHandle& app);

// Sends Stop, waiting for room; a closed inbox is ignored.
void send_idle_stop_fallback(timer::TimerSender tx);

// The check the main window's focus starts, kept in the process state; the program plugs the
// update check in at start-up, and without one a focus starts nothing.
class FocusUpdateCheck {
 public:
  void set(std::function<void(const shell::AppHandle&)> check);
  void run(const shell::AppHandle& app) const;

 private:
  mutable std::mutex mu_;
  std::function<void(const shell::AppHandle&)> check_;
};

}  // namespace tembrel::app
