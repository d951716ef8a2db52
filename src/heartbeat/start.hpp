#pragma once
// Start-up of the heartbeat: the actor on the runtime, over the timer's cells.
#include "heartbeat/actor.hpp"
#include "timer/timer_handle.hpp"

namespace tembrel::util::runtime {
class Runtime;
}

namespace tembrel::heartbeat {

// Spawns the heartbeat on the runtime (its timers pace the beats). The timer's cells a beat
// reports come from `cells`; `in` gives the rest. Returns at once.
void start_heartbeat_actor(HeartbeatInputs in, const timer::TimerCells& cells, util::runtime::Runtime& runtime);

}  // namespace tembrel::heartbeat
