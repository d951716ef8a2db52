#pragma once
// Fresh access tokens for the sync engine: one refresh at a time, throttled after repeated
// failures, and the end of the session when the service refuses the refresh token.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/auth/endpoints.hpp"
#include "api/error.hpp"
#include "db/pool.hpp"
#include "db/profile_auth.hpp"
#include "util/clock.hpp"
#include "util/runtime/async_mutex.hpp"
#include "util/runtime/task.hpp"

namespace tembrel::auth {
struct TokenRefreshGuard;
}
namespace tembrel::crash {
class Client;
}

namespace tembrel::sync {

using RefreshOutcome = std::expected<api::auth::RefreshResponse, api::ApiError>;

struct TokenRefreshEnv {
  std::shared_ptr<db::Pool> pool;
  const db::ProfileAuthStore* store = nullptr;
  std::shared_ptr<const util::Clock> clock;
  // Sends a refresh token to the service.
  std::function<util::runtime::Task<RefreshOutcome>(std::string refresh_token)> refresh;
  // Signs the member out keeping their unsent work (runs with the token refresh lock held).
  std::function<util::runtime::Task<void>()> expire_session;
  // The program's token refresh lock and failure record, shared with the account commands.
  std::shared_ptr<auth::TokenRefreshGuard> guard;
  std::shared_ptr<crash::Client> crash_reports;  // where a failed refresh is reported; none: nowhere
};

// Exchanges the stored refresh token for a new pair and stores it; the new access token, or
// nothing (throttled, no user, failure, session ended).
util::runtime::Task<std::optional<std::string>> refresh_sync_token(const TokenRefreshEnv& env);

// After a 401 with `rejected_token`: the stored token when another task has refreshed meanwhile,
// else refresh_sync_token(). Holds `refresh_lock` throughout.
util::runtime::Task<std::optional<std::string>> refresh_after_unauthorized(std::string rejected_token,
                                                                           const TokenRefreshEnv& env,
                                                                           util::runtime::AsyncMutex& refresh_lock);

}  // namespace tembrel::sync
