#include "heartbeat/actor.hpp"

#include <limits>

#include <nlohmann/json.hpp>

#include "db/models/user.hpp"
#include "shell/events.hpp"
#include "sync/cycle.hpp"
#include "util/log.hpp"
#include "util/runtime/interval.hpp"
#include "util/runtime/runtime.hpp"
#include "util/time_text.hpp"

namespace tembrel::heartbeat {
namespace {

using api::heartbeat::HeartbeatRequest;
using api::heartbeat::HeartbeatResponse;
using util::runtime::run_blocking;
using util::runtime::Task;

bool is_project_not_found(const std::expected<HeartbeatResponse, api::ApiError>& result) {
  if (result) return false;
  const auto* http = std::get_if<api::ApiErrorHttp>(&result.error().value);
  return http && http->code == api::heartbeat::kProjectNotFoundCode;
}

}  // namespace

bool BeatPacer::on_tick(bool running) {
  if (ticks_ < std::numeric_limits<std::uint64_t>::max()) ++ticks_;
  if (!running && ticks_ < HEARTBEAT_IDLE_TICKS) return false;
  ticks_ = 0;
  return true;
}

std::uint32_t activity_percent(std::uint32_t active, std::uint32_t total) {
  if (total == 0) return 0;
  const std::uint64_t product = static_cast<std::uint64_t>(active) * 100;
  const auto saturated = static_cast<std::uint32_t>(std::min<std::uint64_t>(product, std::numeric_limits<std::uint32_t>::max()));
  return saturated / total;
}

HeartbeatRequest build_heartbeat_request(const HeartbeatInputs& in, bool running) {
  HeartbeatRequest r;
  r.isTimerRunning = running;
  if (running) {
    // One cell after the other, each held only to copy its text.
    r.projectId = in.project_id ? in.project_id->get() : std::nullopt;
    if (in.activity) r.activityPercent = activity_percent(in.activity->active_seconds.load(), in.activity->total_seconds.load());
    r.activeApp = in.active_app ? in.active_app->get() : std::nullopt;
  }
  r.timestamp = util::format_rfc3339_offset(in.clock->now_utc());
  r.clientVersion = std::string(sync::kClientVersion);
  r.os = std::string(sync::kClientOs);
  return r;
}

Task<void> run_beat(const HeartbeatInputs& in, const api::HttpClient& client, bool running) {
  auto user = co_await run_blocking([&] { return db::models::load_current_user(*in.pool, *in.store); });
  if (!user) {
    log::warn(kLogTarget, "[heartbeat] db error fetching user: {}", user.error().text());
    co_return;
  }
  if (!*user) {
    log::debug(kLogTarget, "[heartbeat] no user logged in \u2014 skipping");
    co_return;
  }
  const std::string token = (*user)->access_token;
  HeartbeatRequest request = build_heartbeat_request(in, running);
  auto result = co_await run_blocking([&] { return api::heartbeat::send_heartbeat(in.api, client, token, request); });
  if (is_project_not_found(result)) {
    log::warn(kLogTarget, "[heartbeat] project not found on server \u2014 retrying without projectId");
    request.projectId.reset();
    result = co_await run_blocking([&] { return api::heartbeat::send_heartbeat(in.api, client, token, request); });
  }
  if (result) {
    log::debug(kLogTarget, "[heartbeat] sent (running={}, {} members online)", running, result->presence.size());
    if (!result->presence.empty() && in.emit_all)
      in.emit_all(shell::events::kTeamPresence, api::heartbeat::presence_payload(result->presence));
    co_return;
  }
  if (result.error().status() == 401) {
    log::info(kLogTarget, "[heartbeat] 401 \u2014 awaiting token refresh by sync actor");
    co_return;
  }
  log::warn(kLogTarget, "[heartbeat] failed: {}", api::fmt_api_error(result.error()));
}

Task<void> run_heartbeat_actor(HeartbeatInputs inputs) {
  const HeartbeatInputs in = std::move(inputs);
  api::HttpClientOptions options;
  options.time_limit = HEARTBEAT_TIMEOUT_SECS;
  options.default_headers = api::client_type_headers();
  auto client = api::HttpClient::build(std::move(options));
  if (!client) {
    log::error(kLogTarget, "[heartbeat] failed to build HTTP client: {}", client.error().text());
    co_return;
  }
  log::info(kLogTarget, "[heartbeat] actor started");
  util::runtime::Interval interval(*in.timers, HEARTBEAT_INTERVAL_SECS);
  BeatPacer pacer;
  for (;;) {
    co_await interval.tick();
    const bool running = in.running && in.running->load();
    if (!pacer.on_tick(running)) continue;
    co_await run_beat(in, *client, running);
  }
}

}  // namespace tembrel::heartbeat
