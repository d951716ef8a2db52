#pragma once
// Start-up of the application tracker: its thread, over the timer's cells.
#include "app_tracker/actor.hpp"
#include "timer/timer_handle.hpp"

namespace tembrel::util::runtime {
class OwnedThreads;
}

namespace tembrel::app_tracker {

// The timer's cells the tracker reads and signals, put into `in`: the running, open-slot,
// time-line and active-application cells, the usage flush and its answer, the activity record.
void take_timer_cells(AppTrackerInputs& in, const timer::TimerCells& cells);

// Runs the application tracker on the owned thread "app-tracker" until the owner asks it to end.
// The timer's cells it reads and signals come from `cells`; `in` gives the rest. A thread that
// cannot be created throws std::system_error.
void start_app_tracker_actor(AppTrackerInputs in, const timer::TimerCells& cells, util::runtime::OwnedThreads& threads);

}  // namespace tembrel::app_tracker
