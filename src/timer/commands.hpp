#pragma once
// The timer commands of the main window. Each queues one message for the timer actor and
// returns once it is queued (a Start once the timer answered it); the outcome reaches the
// interface through "timer-tick".
// They wait (up to TIMER_COMMAND_TIMEOUT_SECS) for room in the inbox: call them off the
// runtime's worker threads.
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "db/models/runtime_settings.hpp"
#include "timer/timer_handle.hpp"
#include "db/pool.hpp"
#include "db/profile_auth.hpp"
#include "policy/policy.hpp"
#include "shell/types.hpp"
#include "util/clock.hpp"

namespace tembrel::timer {

inline constexpr int TIMER_COMMAND_TIMEOUT_SECS = 5;
inline constexpr const char* TIMER_COMMAND_TIMED_OUT = "Timer command timed out — backend may be busy";
inline constexpr const char* TIMER_CHANNEL_CLOSED = "channel closed";

// The rejection of start_worker_timer: "reason" only for a policy refusal.
struct PolicyRefusal {
  std::optional<policy::PolicyRefusalCode> reason;
  std::string message;
  shell::JsonValue to_json() const;
};

struct StartContext {
  std::shared_ptr<db::Pool> pool;
  std::shared_ptr<const util::Clock> clock;
  // The active profile's id, or none when no profile is active or it cannot be read.
  // Empty reads the current user from the store.
  std::function<std::optional<std::int64_t>()> current_profile_id;
  const db::ProfileAuthStore* token_store = nullptr;  // read for the current user when no reader is given
  std::chrono::nanoseconds send_timeout = std::chrono::seconds{TIMER_COMMAND_TIMEOUT_SECS};
  // How long the command waits for the timer's answer to its Start.
  std::chrono::nanoseconds answer_timeout = std::chrono::seconds{TIMER_COMMAND_TIMEOUT_SECS};
};

std::expected<void, PolicyRefusal> start_worker_timer(const timer::TimerHandle& state, const StartContext& ctx,
                                                      db::models::RuntimeSettings& settings,
                                                      const std::string& project_id);
std::expected<void, std::string> stop_worker_timer(
    const timer::TimerHandle& state,
    std::chrono::nanoseconds send_timeout = std::chrono::seconds{TIMER_COMMAND_TIMEOUT_SECS});
std::expected<void, std::string> break_worker_timer(
    const timer::TimerHandle& state,
    std::chrono::nanoseconds send_timeout = std::chrono::seconds{TIMER_COMMAND_TIMEOUT_SECS});

}  // namespace tembrel::timer
