#pragma once
// The timer's log targets, each named once.
#include <string_view>

namespace tembrel::timer {

inline constexpr std::string_view kActorTarget = "tembrel_lib::timer::actor";
inline constexpr std::string_view kHandlersTarget = "tembrel_lib::timer::handlers";
inline constexpr std::string_view kCommandsTarget = "tembrel_lib::timer::commands";
inline constexpr std::string_view kIdleSourceTarget = "tembrel_lib::timer::idle_source";
inline constexpr std::string_view kAuditTarget = "audit";

}  // namespace tembrel::timer
