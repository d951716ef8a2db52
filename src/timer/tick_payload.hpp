#pragma once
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

}  // namespace tembrel::timer
