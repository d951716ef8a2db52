#include "sync/actor.hpp"

#include <algorithm>

#include "shell/events.hpp"
#include "sync/settlement.hpp"
#include "util/log.hpp"
#include "util/runtime/race.hpp"

namespace tembrel::sync {

std::chrono::seconds backoff_delay(std::uint32_t n) {
  const auto exp = std::min<std::uint32_t>(n, 9);
  return std::min(std::chrono::seconds(30LL << exp), kMaxBackoff);
}

SyncCadence::Next SyncCadence::after_cycle(bool cycle_failed) {
  if (cycle_failed) {
    consecutive_failures_ += 1;
    return {backoff_delay(consecutive_failures_), consecutive_failures_, false};
  }
  const bool recovered = consecutive_failures_ > 0;
  consecutive_failures_ = 0;
  return {kCyclePeriod, std::nullopt, recovered};
}

util::runtime::Task<void> run_sync_loop(SyncLoopEnv env) {
  auto emit = [&](std::string_view event, const nlohmann::ordered_json& payload) {
    if (env.emit_all) env.emit_all(event, payload);
  };
  co_await env.timers->sleep_for(kFirstProbeDelay);
  bool last_online = co_await env.probe();
  if (env.online_status) env.online_status->set(last_online);
  emit(shell::events::kConnectivityChanged, last_online);
  SyncCadence cadence;
  // Cycles run by this loop, the program's only one (paces the handle-usage check).
  std::uint64_t cycles = 0;

  for (;;) {
    if (cycles++ % 20 == 0 && env.check_gui_handles) env.check_gui_handles("sync cycle");
    if (env.rounds) env.rounds->began();
    const bool failed = co_await env.cycle(last_online, cadence.consecutive_failures());
    if (env.rounds) env.rounds->ended();
    if (env.online_status) env.online_status->set(last_online);
    const auto next = cadence.after_cycle(failed);
    if (next.failed) {
      log::info(kLogTarget, "[sync] back-off {}s (consecutive_failures={})", next.delay.count(), *next.failed);
      emit(shell::events::kSyncFailed, *next.failed);
    } else if (next.recovered) {
      emit(shell::events::kSyncRecovered, nullptr);
    }
    auto woke = co_await util::runtime::race(env.timers->sleep_for(next.delay), env.wake->wait());
    if (woke.index() == 1) log::debug(kLogTarget, "[sync] woken by stop signal \u2014 running cycle early");
  }
}

}  // namespace tembrel::sync
