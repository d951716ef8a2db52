#include "app/watchdog.hpp"

#include "app/log_targets.hpp"
#include "shell/events.hpp"
#include "util/log.hpp"
#include "util/runtime/interval.hpp"
#include "util/runtime/runtime.hpp"

namespace tembrel::app {

ListenerWatchdog::ListenerWatchdog(std::function<bool()> listener_finished)
    : finished_(std::move(listener_finished)) {}

bool ListenerWatchdog::on_tick(const shell::AppHandle& app) {
  if (reported_) return true;
  if (first_) {
    first_ = false;
    return false;
  }
  if (!finished_ || !finished_()) return false;
  log::error(kProgramTarget, "[tracker] activity-listener thread has exited unexpectedly");
  (void)app.emit(shell::events::kListenerDied, nullptr);
  reported_ = true;
  return true;
}

util::runtime::Task<void> watch_activity_listener(shell::AppHandle app, std::function<bool()> listener_finished,
                                                  util::runtime::Timers& timers) {
  ListenerWatchdog dog(std::move(listener_finished));
  util::runtime::Interval interval(timers, kListenerWatchdogPeriod);
  for (;;) {
    co_await interval.tick();
    if (dog.on_tick(app)) break;
  }
}

void start_listener_watchdog(shell::AppHandle app, std::function<bool()> listener_finished,
                             util::runtime::Runtime& runtime) {
  util::runtime::spawn_detached(runtime.executor(),
                                watch_activity_listener(std::move(app), std::move(listener_finished), runtime.timers()),
                                "watch_activity_listener");
}

}  // namespace tembrel::app
