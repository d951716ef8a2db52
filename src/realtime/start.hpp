#pragma once
// Start-up of the realtime channel: the actor on the runtime.
#include "realtime/actor.hpp"

namespace tembrel::util::runtime {
class Runtime;
}

namespace tembrel::realtime {

// Spawns the realtime actor on the runtime; every wait of it goes through the runtime's timers.
// Returns at once.
void start_realtime_actor(RealtimeInputs in, util::runtime::Runtime& runtime);

}  // namespace tembrel::realtime
