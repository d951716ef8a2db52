#include "timer/start.hpp"

#include "util/runtime/named_thread.hpp"

namespace tembrel::timer {

void start_timer_actor(TimerActorInputs in, const TimerCells& cells, util::runtime::OwnedThreads& threads) {
  in.activity = cells.activity;
  in.handle = cells.handle;
  in.open_slot_id = cells.open_slot_id;
  in.wall_offset = cells.wall_offset;
  in.app_usage_flush = cells.app_usage_flush;
  in.app_usage_flushed = cells.app_usage_flushed;
  in.slots_with_input = cells.slots_with_input;
  threads.start_or_throw(
      "timer-actor", [in = std::move(in), inbox = cells.inbox] { run_timer_actor(in, inbox); },
      [inbox = cells.inbox] { inbox->close(); });
}

}  // namespace tembrel::timer
