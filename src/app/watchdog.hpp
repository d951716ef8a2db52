#pragma once
// Watches the activity-listener thread: tells the interface once when it has ended, and starts it
// again when it is alive but has completed no poll for a while (a call into the desktop that
// never returns), with one warning for each restart.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>

#include "shell/app_handle.hpp"
#include "tracker/listener.hpp"
#include "util/runtime/named_thread.hpp"
#include "util/runtime/task.hpp"
#include "util/runtime/timers.hpp"

namespace tembrel::util::runtime {
class Runtime;
}

namespace tembrel::app {

inline constexpr auto kListenerWatchdogPeriod = std::chrono::seconds{60};
// How often the listener's progress is looked at, and how long it may show none: longer than any
// one answer of the desktop is waited for, with the listener's own reconnection behind it.
inline constexpr auto kListenerStallCheckPeriod = std::chrono::seconds{5};
inline constexpr auto kListenerStallLimit = std::chrono::seconds{15};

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

// The other check, every few seconds: a listener that shows no progress for longer than `limit`
// while it is not parked is restarted, with one warning line naming it.
class ListenerStallWatch {
 public:
  using SilentFor = std::function<std::optional<std::chrono::steady_clock::duration>()>;
  ListenerStallWatch(SilentFor silent_for, std::function<void()> restart,
                     std::chrono::steady_clock::duration limit = kListenerStallLimit);
  // True when it restarted the listener.
  bool on_check();

 private:
  SilentFor silent_for_;
  std::function<void()> restart_;
  std::chrono::steady_clock::duration limit_;
};

// The activity-listener thread as the watchdog keeps it: each start runs `body` on a new thread
// with a stop token and a pulse of its own. A restart asks the old thread to stop (it ends once
// the call it is in returns) and starts the next one.
class RestartableListener : public std::enable_shared_from_this<RestartableListener> {
 public:
  using Body = std::function<void(std::stop_token, std::shared_ptr<tracker::ListenerPulse>)>;
  // Starts a thread; gives its finished() probe. The error is the one it could not be created with.
  using Starter = std::function<std::error_code(std::function<void()> body, std::function<void()> ask_to_end,
                                                std::function<bool()>& finished)>;
  RestartableListener(Body body, Starter start);

  std::error_code start();
  // As start(), after asking the running thread to stop; a thread that cannot be started is logged.
  void restart();
  // Whether the current thread has ended, and how long it has shown no progress.
  bool finished() const;
  std::optional<std::chrono::steady_clock::duration> silent_for() const;

 private:
  Body body_;
  Starter start_;
  mutable std::mutex mu_;
  std::shared_ptr<std::stop_source> stop_;
  std::shared_ptr<tracker::ListenerPulse> pulse_;
  std::function<bool()> finished_;
};

// The task: ticks every few seconds on `timers`, looks for a stall at each tick and for the
// listener's end every 60 seconds, until the end is reported.
util::runtime::Task<void> watch_activity_listener(shell::AppHandle app, std::shared_ptr<RestartableListener> listener,
                                                  util::runtime::Timers& timers);

// Spawns the watchdog on the runtime (its timers pace the ticks). Returns at once.
void start_listener_watchdog(shell::AppHandle app, std::shared_ptr<RestartableListener> listener,
                             util::runtime::Runtime& runtime);

}  // namespace tembrel::app
