#pragma once
// What every stage of one sync cycle shares: the store, the service, the token in use (replaced
// in place after a refresh, so later uploads of the cycle send the new one), the identity sent
// with every upload, and the way to the interface.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/error.hpp"
#include "api/http_client.hpp"
#include "api/sync/records.hpp"
#include "api/sync/sync_api.hpp"
#include "db/pool.hpp"
#include "sync/token_refresh.hpp"
#include "util/clock.hpp"
#include "util/runtime/async_mutex.hpp"
#include "util/runtime/task.hpp"

namespace tembrel::sync {

using EmitAll = std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;

struct CycleContext {
  std::shared_ptr<db::Pool> pool;
  std::shared_ptr<const api::sync::SyncApi> api;
  const api::HttpClient* client = nullptr;
  std::string access_token;
  api::sync::ClientInfo identity;
  util::runtime::AsyncMutex* refresh_lock = nullptr;
  TokenRefreshEnv tokens;
  EmitAll emit_all;
  std::int64_t profile_id = 0;
  std::shared_ptr<const util::Clock> clock;

  void emit(std::string_view event, const nlohmann::ordered_json& payload) const {
    if (emit_all) emit_all(event, payload);
  }
};

// Sends with the token in use; after a 401, asks for a token (another task's fresh one or a
// refresh), and with one sends once more. `on_unauthorized` logs the stage's own 401 line.
template <class T>
util::runtime::Task<std::expected<T, api::ApiError>> send_with_refresh(
    CycleContext& ctx, std::function<util::runtime::Task<std::expected<T, api::ApiError>>(std::string token)> send,
    std::function<void()> on_unauthorized) {
  auto first = co_await send(ctx.access_token);
  if (first || first.error().status() != 401) co_return first;
  on_unauthorized();
  auto token = co_await refresh_after_unauthorized(ctx.access_token, ctx.tokens, *ctx.refresh_lock);
  if (!token) co_return first;
  ctx.access_token = *token;
  co_return co_await send(ctx.access_token);
}

// 401, 5xx or a transport failure: only a later attempt can change it.
bool is_retry_later(const api::ApiError& error);

}  // namespace tembrel::sync
