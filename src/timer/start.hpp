#pragma once
// Start-up of the timer actor: its thread, over the cells the start-up made for it.
#include <memory>

#include "timer/actor.hpp"
#include "timer/timer_handle.hpp"

namespace tembrel::util::runtime {
class OwnedThreads;
}

namespace tembrel::timer {

// Runs the timer actor on the owned thread "timer-actor" until its inbox is closed (which is how
// the owner asks it to end). The handle and the cells the actor shares come from `cells`; `in`
// gives the rest. A thread that cannot be created throws std::system_error.
void start_timer_actor(TimerActorInputs in, const TimerCells& cells, util::runtime::OwnedThreads& threads);

}  // namespace tembrel::timer
