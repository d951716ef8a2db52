#pragma once
#include <chrono>

#include "timer/timer_handle.hpp"

namespace tembrel::timer {

// The quit paths' stop: when the timer runs or is on a break, queues Stop (waiting for room as
// long as it takes) and then waits at most `wait` for the actor to have carried out that very
// Stop. A signal left behind by an earlier Stop does not end the wait. Blocks the calling thread.
// Returns true when the Stop was confirmed, false when nothing was queued or it was not confirmed.
bool stop_timer_for_quit(const TimerHandle& handle,
                         std::chrono::nanoseconds wait = std::chrono::seconds{QUIT_STOP_WAIT_SECS});

// The quit that leaves the timer running ("Close anyway"): when it runs, the open slot's progress
// is written first (its end, seconds and activity up to now), so that the next start settles the
// slot with every second up to the quit. Waits at most about `wait` in all, however stuck the
// actor or the store: true when the actor answered in time.
bool save_progress_for_quit(const TimerHandle& handle,
                            std::chrono::nanoseconds wait = std::chrono::seconds{QUIT_STOP_WAIT_SECS});

}  // namespace tembrel::timer
