#pragma once
// What a gap between two ticks means: the machine slept through one of SLEEP_GAP_SECS or more,
// and one above OVERNIGHT_GAP_SECS is logged as overnight (and counts toward no break).
#include <cstdint>

namespace tembrel::timer {

inline constexpr std::int64_t SLEEP_GAP_SECS = 30;
inline constexpr std::int64_t OVERNIGHT_GAP_SECS = 3600;

}  // namespace tembrel::timer
