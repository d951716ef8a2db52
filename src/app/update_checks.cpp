#include "app/update_checks.hpp"

#include <limits>

#include "app/app_services.hpp"
#include "app/log_targets.hpp"
#include "app/process_state.hpp"
#include "shell/events.hpp"
#include "util/log.hpp"
#include "util/runtime/interval.hpp"
#include "util/runtime/runtime.hpp"

namespace tembrel::app {
namespace {

std::int64_t now_secs(const shell::AppHandle& app) {
  return std::chrono::duration_cast<std::chrono::seconds>(services(app)->clock->now_utc().time_since_epoch()).count();
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? std::numeric_limits<std::int64_t>::max()
                                                       : std::numeric_limits<std::int64_t>::min();
  return out;
}

}  // namespace

std::expected<std::shared_ptr<shell::Updater>, std::string> obtain_updater(const shell::AppHandle& app) {
  auto updater = app.updater();
  if (!updater) return std::unexpected(std::string("the updater plug-in is not registered"));
  return updater;
}

void run_update_check(const shell::AppHandle& app, state::PendingUpdate& pending, std::string_view trigger) {
  // First, whatever the outcome: a failed check counts for the focus rule too.
  services(app)->state->last_update_check.store(now_secs(app));
  log::info(kProgramTarget, "[updater] checking for updates (trigger={})", trigger);
  auto updater = obtain_updater(app);
  if (!updater) {
    log::warn(kProgramTarget, "[updater] init error (trigger={}): {}", trigger, updater.error());
    return;
  }
  auto found = (*updater)->check();
  if (!found) {
    log::warn(kProgramTarget, "[updater] check error (trigger={}): {}", trigger, found.error().message);
    return;
  }
  if (!*found) {
    log::info(kProgramTarget, "[updater] app is up to date (trigger={})", trigger);
    return;
  }
  const std::string version = (*found)->version;
  log::info(kProgramTarget, "[updater] new version available: {} (trigger={})", version, trigger);
  pending.set(version);
  (void)app.emit(shell::events::kUpdateAvailable, shell::JsonValue(version));
}

util::runtime::Task<void> run_updater_schedule(shell::AppHandle app, std::shared_ptr<state::PendingUpdate> pending,
                                               util::runtime::Timers& timers) {
  util::runtime::Interval interval(timers, kUpdateSchedulePeriod);
  for (bool first = true;; first = false) {
    co_await interval.tick();
    co_await util::runtime::run_blocking([&] { run_update_check(app, *pending, first ? "startup" : "scheduled"); });
  }
}

void start_updater_schedule(shell::AppHandle app, std::shared_ptr<state::PendingUpdate> pending,
                            util::runtime::Runtime& runtime) {
  util::runtime::spawn_detached(runtime.executor(),
                                run_updater_schedule(std::move(app), std::move(pending), runtime.timers()),
                                "run_updater_schedule");
}

void check_updates_on_focus(const shell::AppHandle& app) {
  if (saturating_sub(now_secs(app), services(app)->state->last_update_check.load()) < kFocusCheckMinGapSecs) return;
  auto pending = app.try_state<state::PendingUpdate>();
  if (!pending) return;
  run_update_check(app, *pending, "focus");
}

}  // namespace tembrel::app
