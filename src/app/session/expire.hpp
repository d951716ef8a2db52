#pragma once
// The end of a session whose refresh token the service no longer takes, and the record that
// throttles failing token refreshes.
#include <cstdint>
#include <optional>

#include "app/session/session.hpp"
#include "util/clock.hpp"
#include "util/runtime/async_mutex.hpp"
#include "util/runtime/task.hpp"

namespace tembrel::app::session {

inline constexpr std::string_view kSessionExpiredEvent = "session-expired";

// Failed token refreshes in a row and when the last one failed.
struct RefreshFailures {
  std::uint32_t count = 0;
  std::optional<util::MonoTime> last_failure_at;
};

// The process-wide record. A new sign-in starts it afresh: the failures of an earlier session
// must not keep the new member's first refreshes waiting.
util::runtime::AsyncCell<RefreshFailures>& refresh_failures();

// Signs the member out on this machine and keeps their unsent work for their next sign-in:
// stops the timer, clears the active profile and its token file, shows the sign-in window and
// emits "session-expired". Called with the token refresh lock held.
util::runtime::Task<void> expire_session(AccountEnv env);

}  // namespace tembrel::app::session
