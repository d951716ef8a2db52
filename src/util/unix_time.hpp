#pragma once
// Whole Unix seconds of a clock, and the saturating difference the expiry checks use.
#include <chrono>
#include <cstdint>
#include <limits>

#include "util/clock.hpp"

namespace tembrel::util {

inline std::int64_t unix_seconds(const Clock& clock) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.now_utc().time_since_epoch()).count();
}

// a - b, held at the int64 range instead of wrapping.
inline std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  if (b < 0 && a > std::numeric_limits<std::int64_t>::max() + b) return std::numeric_limits<std::int64_t>::max();
  if (b > 0 && a < std::numeric_limits<std::int64_t>::min() + b) return std::numeric_limits<std::int64_t>::min();
  return a - b;
}

}  // namespace tembrel::util
