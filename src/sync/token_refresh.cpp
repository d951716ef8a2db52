#include "sync/token_refresh.hpp"

#include <chrono>
#include <limits>

#include "auth/refresh_guard.hpp"
#include "crash/client.hpp"
#include "db/models/user.hpp"
#include "sync/settlement.hpp"
#include "util/log.hpp"
#include "util/unix_time.hpp"
#include "util/runtime/runtime.hpp"

namespace tembrel::sync {

using util::runtime::run_blocking;
using util::runtime::Task;

namespace {

constexpr std::uint32_t kThrottleAfter = 5;
constexpr auto kThrottleFor = std::chrono::seconds(300);

Task<std::optional<db::models::User>> load_user(const TokenRefreshEnv& env) {
  auto loaded = co_await run_blocking([&] { return db::models::load_current_user(*env.pool, *env.store); });
  if (!loaded) co_return std::nullopt;
  co_return std::move(*loaded);
}

Task<void> record_failure(const TokenRefreshEnv& env) {
  auto f = co_await env.guard->failures.lock();
  f->count += 1;
  f->last_failure_at = env.clock->now_mono();
}

}  // namespace

Task<std::optional<std::string>> refresh_sync_token(const TokenRefreshEnv& env) {
  {
    auto f = co_await env.guard->failures.lock();
    if (f->count >= kThrottleAfter && f->last_failure_at) {
      const auto now = env.clock->now_mono();
      if (now < *f->last_failure_at || now - *f->last_failure_at < kThrottleFor) {
        log::warn(kLogTarget, "[sync] too many token refresh failures, skipping for 5 minutes");
        co_return std::nullopt;
      }
      *f = auth::RefreshFailures{};
    }
  }
  auto held = co_await env.guard->lock.lock();
  auto user = co_await load_user(env);
  if (!user) co_return std::nullopt;
  const std::string sent = user->refresh_token;
  auto outcome = co_await env.refresh(sent);

  if (!outcome) {
    const auto& err = outcome.error();
    const auto text = api::fmt_api_error(err);
    if (err.is_transport()) {
      log::warn(kLogTarget, "[sync] token refresh failed (transient, will retry): {}", text);
      co_await record_failure(env);
      co_return std::nullopt;
    }
    if (err.status() != 401 && err.status() != 403) {
      crash::capture_crash_report_message(env.crash_reports.get(), "Token refresh failed: " + text, crash::Level::Error);
      log::error(kLogTarget, "[sync] token refresh failed: {}", text);
      co_await record_failure(env);
      co_return std::nullopt;
    }
    // The refresh token was refused: adopt a pair somebody else stored meanwhile, or end.
    auto again = co_await load_user(env);
    if (again && again->refresh_token != sent) {
      log::info(kLogTarget,
                "[sync] refresh rejected but the token pair was rotated concurrently \u2014 continuing with the new token");
      auto f = co_await env.guard->failures.lock();
      f->count = 0;
      f->last_failure_at = env.clock->now_mono();
      co_return again->access_token;
    }
    log::warn(kLogTarget, "[sync] refresh token rejected ({}), session expired", text);
    {
      auto f = co_await env.guard->failures.lock();
      f->count = std::numeric_limits<std::uint32_t>::max();
      f->last_failure_at = env.clock->now_mono();
    }
    if (env.expire_session) co_await env.expire_session();
    co_return std::nullopt;
  }

  const auto now = util::unix_seconds(*env.clock);
  db::ProfileAuthState state{outcome->access_token, outcome->refresh_token,
                             auth::expiry_after(now, outcome->expires_in),
                             auth::expiry_after(now, outcome->refresh_token_expires_in)};
  auto stored = co_await run_blocking([&] { return db::store_user_tokens(*env.pool, user->remote_id, state, *env.store); });
  if (!stored) {
    log::error(kLogTarget, "[sync] failed to persist refreshed token: {}", stored.error().text());
    co_await record_failure(env);
    co_return std::nullopt;
  }
  log::info(kLogTarget, "[sync] token refreshed");
  {
    auto f = co_await env.guard->failures.lock();
    f->count = 0;
  }
  co_return outcome->access_token;
}

Task<std::optional<std::string>> refresh_after_unauthorized(std::string rejected_token, const TokenRefreshEnv& env,
                                                            util::runtime::AsyncMutex& refresh_lock) {
  auto held = co_await refresh_lock.lock();
  auto user = co_await load_user(env);
  if (user && user->access_token != rejected_token) {
    log::info(kLogTarget, "[sync] token already refreshed by another thread");
    co_return user->access_token;
  }
  co_return co_await refresh_sync_token(env);
}

}  // namespace tembrel::sync
