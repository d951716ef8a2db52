#include "timer/quit.hpp"

#include <thread>

namespace tembrel::timer {

bool stop_timer_for_quit(const TimerHandle& handle, std::chrono::nanoseconds wait) {
  const bool running = handle.running && handle.running->load();
  const bool on_break = handle.on_break && handle.on_break->load();
  if (!running && !on_break) return false;
  const auto outcome = handle.stop_and_wait(wait);
  if (outcome == StopOutcome::Taken) return true;
  // Nobody will confirm; the quit still gives the timer its full moment.
  if (outcome != StopOutcome::NotTaken) std::this_thread::sleep_for(wait);
  return false;
}

bool save_progress_for_quit(const TimerHandle& handle, std::chrono::nanoseconds wait) {
  if (!handle.running || !handle.running->load()) return false;
  return handle.save_progress_and_wait(wait / 2);
}

}  // namespace tembrel::timer
