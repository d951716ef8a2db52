#pragma once
// What every token refresh of the process shares, whoever starts it (a profile refresh, the
// sync engine): the lock it runs under, the record that throttles failing refreshes, and the
// expiry arithmetic of a new token pair.
#include <cstdint>
#include <optional>

#include "util/clock.hpp"
#include "util/runtime/async_mutex.hpp"

namespace tembrel::auth {

// Failed token refreshes in a row and when the last one failed.
struct RefreshFailures {
  std::uint32_t count = 0;
  std::optional<util::MonoTime> last_failure_at;
};

// The one guard of the program's token refreshes, made at start-up and handed to every path
// that refreshes or removes tokens (the account commands, the sync engine).
struct TokenRefreshGuard {
  // Every token refresh runs under this lock.
  util::runtime::AsyncMutex lock;
  // A new sign-in starts it afresh: the failures of an earlier session must not keep the new
  // member's first refreshes waiting.
  util::runtime::AsyncCell<RefreshFailures> failures;
};

// Unix seconds + lifetime, saturating; nothing without a lifetime.
std::optional<std::int64_t> expiry_after(std::int64_t now_secs, std::optional<std::uint64_t> lifetime);

}  // namespace tembrel::auth
