#include "timer/quit.hpp"
#include "util/runtime/notify.hpp"

#include <thread>

namespace tembrel::timer {

bool stop_timer_for_quit(const TimerHandle& handle, std::chrono::nanoseconds wait) {
  const bool running = handle.running && handle.running->load();
  const bool on_break = handle.on_break && handle.on_break->load();
  if (!running && !on_break) return false;
  std::uint64_t ticket = 0;
  const auto status = handle.tx.inbox() ? handle.tx.inbox()->send_stop(std::nullopt, ticket) : SendStatus::Closed;
  if (status != SendStatus::Sent || !handle.stopped) {
    // Nobody will confirm; the quit still gives the timer its full moment.
    std::this_thread::sleep_for(wait);
    return false;
  }
  return handle.stopped->wait_mark_blocking(ticket, wait);
}

}  // namespace tembrel::timer
