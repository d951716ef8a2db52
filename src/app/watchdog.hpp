#pragma once
// Watches the activity-listener thread and tells the interface once when it has ended.
#include <functional>
#include <memory>

#include "shell/app_handle.hpp"
#include "util/runtime/named_thread.hpp"
#include "util/runtime/task.hpp"
#include "util/runtime/timers.hpp"

namespace tembrel::util::runtime {
class Runtime;
}

namespace tembrel::app {

inline constexpr auto kListenerWatchdogPeriod = std::chrono::seconds{60};

// The watchdog's decisions, one per tick of its 60-second timer. The first tick checks nothing.
class ListenerWatchdog {
 public:
  explicit ListenerWatchdog(std::function<bool()> listener_finished);
  // True once the end has been reported (log line and "listener-died"); the task then ends.
  bool on_tick(const shell::AppHandle& app);
  bool reported() const { return reported_; }

 private:
  std::function<bool()> finished_;
  bool first_ = true;
  bool reported_ = false;
};

// The task: ticks every 60 seconds on `timers` until the listener's end is reported.
// `listener_finished` answers, without blocking, whether the listener thread has ended.
util::runtime::Task<void> watch_activity_listener(shell::AppHandle app, std::function<bool()> listener_finished,
                                                  util::runtime::Timers& timers);

// Spawns the watchdog on the runtime (its timers pace the ticks). Returns at once.
void start_listener_watchdog(shell::AppHandle app, std::function<bool()> listener_finished,
                             util::runtime::Runtime& runtime);

}  // namespace tembrel::app
