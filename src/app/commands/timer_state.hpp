#pragma once
// The main window's timer-state and quit commands. Plain functions: the command dispatcher
// looks up the managed state and hands it in; `exit_app` is the window shell's exit with code 0.
#include <chrono>
#include <functional>

#include "timer/quit.hpp"
#include "timer/timer_handle.hpp"
#include "shell/types.hpp"

namespace tembrel::app::commands {

// {"is_running": bool, "project_id": text or null, "on_break": bool}
shell::JsonValue cmd_get_timer_state(const timer::TimerHandle& state);

// Stops a running (or on-break) timer, waits at most `wait` for that Stop to be carried out,
// then exits. Blocks the calling thread for that long: run it off the runtime's workers.
shell::JsonValue cmd_stop_and_quit(const timer::TimerHandle& state, const std::function<void()>& exit_app,
                                   std::chrono::nanoseconds wait = std::chrono::seconds{timer::QUIT_STOP_WAIT_SECS});

// Exits leaving the timer running: the open slot's progress is written first (at most
// `wait`), and the next start settles the slot. Blocks the calling thread that long.
shell::JsonValue cmd_force_quit(const timer::TimerHandle* state, const std::function<void()>& exit_app,
                                std::chrono::nanoseconds wait = std::chrono::seconds{timer::QUIT_STOP_WAIT_SECS});

}  // namespace tembrel::app::commands
