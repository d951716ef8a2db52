#pragma once
// Start-up of input sensing as the program runs it: the activity listener over the X11 input
// poller, and the tracker actor on the runtime. (The raw-input hook starts itself:
// InputHook::start_input_hook.)
#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>
#include <string_view>

#include "tracker/activity_record.hpp"
#include "tracker/actor.hpp"
#include "tracker/listener.hpp"
#include "util/clock.hpp"
#include "util/runtime/gate_fwd.hpp"

namespace tembrel::util::runtime {
class Runtime;
}

namespace tembrel::tracker {

struct ActivityListenerInputs {
  std::shared_ptr<const util::Clock> clock;
  // Emits an event with a null payload to every window.
  std::function<void(std::string_view event)> emit_all;
  std::shared_ptr<util::runtime::Gate> timer_active;  // the timer's: open while it needs input sensing
  std::shared_ptr<ActivityRecord> activity;
  std::shared_ptr<ListenerPulse> pulse;  // beaten as the listener makes progress (the watchdog reads it)
};

// The body of the "activity-listener" thread the start-up starts: the listener over the X11
// input poller, until `stop` is requested.
void run_activity_listener(ActivityListenerInputs in, std::stop_token stop);

struct TrackerActorInputs {
  ActivityTickSink emit;
  std::shared_ptr<ActivityRecord> record;
  std::shared_ptr<std::atomic<bool>> running;         // the timer's running flag
  std::shared_ptr<util::runtime::Gate> timer_active;  // the timer's: open while it runs
};

// Spawns the tracker actor on the runtime (its timers pace it). Returns at once.
void start_tracker_actor(TrackerActorInputs in, util::runtime::Runtime& runtime);

}  // namespace tembrel::tracker
