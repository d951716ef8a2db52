#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "shell/types.hpp"

namespace tembrel::timer {

inline constexpr const char* TIMER_TICK_EVENT = "timer-tick";
inline constexpr const char* DAY_ROLLOVER_EVENT = "day-rollover";
inline constexpr const char* STOPPED_BY_POLICY_EVENT = "tracking-stopped-by-policy";

struct TimerTickPayload {
  std::uint64_t total_secs = 0;
  bool is_running = false;
  std::optional<std::string> project_id;
  bool on_break = false;
  std::uint64_t break_secs = 0;
  bool operator==(const TimerTickPayload&) const = default;

  // {"total_secs":..,"is_running":..,"project_id":..,"on_break":..,"break_secs":..}
  shell::JsonValue to_json() const;
};

}  // namespace tembrel::timer
