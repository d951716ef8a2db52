#pragma once
// The end of a session whose refresh token the service no longer takes.
#include "app/session/session.hpp"
#include "util/runtime/task.hpp"

namespace tembrel::app::session {

// Signs the member out on this machine and keeps their unsent work for their next sign-in:
// stops the timer, clears the active profile and its token file, shows the sign-in window and
// emits "session-expired". Called with the token refresh lock held.
util::runtime::Task<void> expire_session(AccountEnv env);

}  // namespace tembrel::app::session
