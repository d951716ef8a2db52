#pragma once
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "shell/types.hpp"

namespace tembrel::timer {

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

// A signed count of seconds clamped at zero, for the unsigned fields of payloads and log lines.
inline std::uint64_t non_negative(std::int64_t v) { return static_cast<std::uint64_t>(std::max<std::int64_t>(v, 0)); }

}  // namespace tembrel::timer
