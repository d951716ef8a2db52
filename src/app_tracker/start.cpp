#include "app_tracker/start.hpp"

#include <stop_token>

#include "util/runtime/named_thread.hpp"

namespace tembrel::app_tracker {

void take_timer_cells(AppTrackerInputs& in, const timer::TimerCells& cells) {
  in.running = cells.handle.running;
  in.open_slot = cells.open_slot_id;
  in.wall_offset = cells.wall_offset;
  in.current_app = cells.active_app;
  in.app_usage_flush = cells.app_usage_flush;
  in.app_usage_flushed = cells.app_usage_flushed;
  in.activity = cells.activity;
}

void start_app_tracker_actor(AppTrackerInputs in, const timer::TimerCells& cells, util::runtime::OwnedThreads& threads) {
  take_timer_cells(in, cells);
  auto stop = std::make_shared<std::stop_source>();
  threads.start_or_throw(
      "app-tracker", [in = std::move(in), stop] { run_app_tracker_actor(in, stop->get_token()); },
      [stop] { stop->request_stop(); });
}

}  // namespace tembrel::app_tracker
