#include "auth/refresh_guard.hpp"

#include <limits>

namespace tembrel::auth {

std::optional<std::int64_t> expiry_after(std::int64_t now_secs, std::optional<std::uint64_t> lifetime) {
  if (!lifetime) return std::nullopt;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  const std::int64_t life = *lifetime > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(*lifetime);
  if (now_secs > 0 && life > kMax - now_secs) return kMax;
  return now_secs + life;
}

}  // namespace tembrel::auth
