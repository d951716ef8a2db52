#pragma once
// The sync actor: a first connectivity check one second after start, then one upload cycle
// after another, 30 seconds apart while cycles succeed, further apart while they fail, and at
// once when the timer stops.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/online_status.hpp"
#include "util/runtime/cells.hpp"
#include "util/runtime/notify.hpp"
#include "util/runtime/rounds.hpp"
#include "util/runtime/task.hpp"
#include "util/runtime/timers.hpp"

namespace tembrel::sync {

inline constexpr std::chrono::seconds kFirstProbeDelay{1};
inline constexpr std::chrono::seconds kCyclePeriod{30};
inline constexpr std::chrono::seconds kMaxBackoff{300};

// min(30 x 2^min(n, 9), 300) seconds after the n-th failed cycle in a row.
std::chrono::seconds backoff_delay(std::uint32_t consecutive_failures);

// The cadence as a state machine: what follows a cycle's outcome.
class SyncCadence {
 public:
  struct Next {
    std::chrono::seconds delay;
    std::optional<std::uint32_t> failed;  // "sync-failed" with this count
    bool recovered = false;               // "sync-recovered"
  };
  void reset() { consecutive_failures_ = 0; }
  Next after_cycle(bool cycle_failed);
  std::uint32_t consecutive_failures() const { return consecutive_failures_; }

 private:
  std::uint32_t consecutive_failures_ = 0;
};

struct SyncLoopEnv {
  util::runtime::Timers* timers = nullptr;
  // Whether the service answers at all.
  std::function<util::runtime::Task<bool>()> probe;
  // One cycle; may change `last_online`; true when it failed.
  std::function<util::runtime::Task<bool>(bool& last_online, std::uint32_t consecutive_failures)> cycle;
  std::shared_ptr<api::OnlineStatusCache> online_status;
  std::function<void(std::string_view event, const nlohmann::ordered_json& payload)> emit_all;
  // The timer's stop signal (single permit).
  util::runtime::Notify* wake = nullptr;
  // Counts the cycles as they begin and end; may be null.
  std::shared_ptr<util::runtime::Rounds> rounds;
  // The handle-usage check; absent where the platform has no such figures.
  std::function<void(std::string_view label)> check_gui_handles;
};

// The actor's loop; never returns.
util::runtime::Task<void> run_sync_loop(SyncLoopEnv env);

}  // namespace tembrel::sync
