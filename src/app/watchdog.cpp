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

ListenerStallWatch::ListenerStallWatch(SilentFor silent_for, std::function<void()> restart,
                                       std::chrono::steady_clock::duration limit)
    : silent_for_(std::move(silent_for)), restart_(std::move(restart)), limit_(limit) {}

bool ListenerStallWatch::on_check() {
  const auto silent = silent_for_ ? silent_for_() : std::nullopt;
  if (!silent || *silent <= limit_) return false;
  log::warn(kProgramTarget, "[tracker] activity-listener has completed no poll for {}s \u2014 restarting it",
            std::chrono::duration_cast<std::chrono::seconds>(*silent).count());
  if (restart_) restart_();
  return true;
}

RestartableListener::RestartableListener(Body body, Starter start) : body_(std::move(body)), start_(std::move(start)) {}

std::error_code RestartableListener::start() {
  auto stop = std::make_shared<std::stop_source>();
  auto pulse = std::make_shared<tracker::ListenerPulse>();
  std::function<bool()> finished;
  const std::error_code error =
      start_([body = body_, stop, pulse] { body(stop->get_token(), pulse); }, [stop] { stop->request_stop(); },
             finished);
  if (error) return error;
  std::lock_guard lock(mu_);
  stop_ = std::move(stop);
  pulse_ = std::move(pulse);
  finished_ = std::move(finished);
  return {};
}

void RestartableListener::restart() {
  {
    std::lock_guard lock(mu_);
    if (stop_) stop_->request_stop();
  }
  if (const auto error = start()) {
    log::error(kProgramTarget, "[tracker] activity-listener could not be started again: {}", error.message());
  }
}

bool RestartableListener::finished() const {
  std::lock_guard lock(mu_);
  return finished_ && finished_();
}

std::optional<std::chrono::steady_clock::duration> RestartableListener::silent_for() const {
  std::lock_guard lock(mu_);
  if (!pulse_) return std::nullopt;
  return pulse_->silent_for();
}

util::runtime::Task<void> watch_activity_listener(shell::AppHandle app, std::shared_ptr<RestartableListener> listener,
                                                  util::runtime::Timers& timers) {
  ListenerWatchdog dog([listener] { return listener->finished(); });
  ListenerStallWatch stalls([listener] { return listener->silent_for(); }, [listener] { listener->restart(); });
  util::runtime::Interval interval(timers, kListenerStallCheckPeriod);
  // The end is looked for on the 60-second grid from the first tick, a stall at every later tick.
  const auto first = co_await interval.tick();
  (void)dog.on_tick(app);
  auto next_end_check = first + kListenerWatchdogPeriod;
  for (;;) {
    const auto at = co_await interval.tick();
    if (at >= next_end_check) {
      if (dog.on_tick(app)) break;
      while (next_end_check <= at) next_end_check += kListenerWatchdogPeriod;
    }
    (void)stalls.on_check();
  }
}

void start_listener_watchdog(shell::AppHandle app, std::shared_ptr<RestartableListener> listener,
                             util::runtime::Runtime& runtime) {
  util::runtime::spawn_detached(runtime.executor(),
                                watch_activity_listener(std::move(app), std::move(listener), runtime.timers()),
                                "watch_activity_listener");
}

}  // namespace tembrel::app
