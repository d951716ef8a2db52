#include "sync/cycle.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <set>

#include "db/held_release.hpp"
#include "db/models/app_usage.hpp"
#include "db/models/time_slot_sync.hpp"
#include "db/models/tracking_settings_cache.hpp"
#include "db/models/user.hpp"
#include "network/refresh.hpp"
#include "shell/events.hpp"
#include "sync/actor.hpp"
#include "sync/completion.hpp"
#include "sync/idle_periods.hpp"
#include "sync/settlement.hpp"
#include "sync/notes.hpp"
#include "sync/screenshots.hpp"
#include "sync/upload.hpp"
#include "util/local_time.hpp"
#include "util/log.hpp"
#include "util/unix_time.hpp"
#include "util/runtime/runtime.hpp"
#include "util/unicode.hpp"

namespace tembrel::sync {

using util::runtime::run_blocking;
using util::runtime::Task;

namespace {

constexpr std::size_t kTitleLimit = 1000;
constexpr std::size_t kUrlLimit = 2000;

}  // namespace

void reset_app_usage_stuck_slots(db::Pool& pool, std::int64_t profile_id) {
  auto found = db::models::usage_of_stuck_slots(pool, profile_id);
  if (!found) return;
  std::set<std::int64_t> ids;
  for (const auto& u : *found) {
    if (util::utf16_length(u.window_title) > kTitleLimit || (u.url && util::utf16_length(*u.url) > kUrlLimit))
      ids.insert(u.slot_id);
  }
  for (auto id : ids) (void)db::models::reset_slot_attempts(pool, id);
  if (!ids.empty()) log::info(kLogTarget, "[sync] reset sync_attempts for {} app_usage limit-stuck slot(s)", ids.size());
}

bool release_held_slots(db::Pool& pool, db::HeldReleases& held, std::int64_t profile_id, const std::string& local_date) {
  if (!held.due(profile_id, local_date)) return true;
  auto n = db::models::release_held_slots(pool, profile_id);
  if (!n) {
    log::warn(kLogTarget, "[sync] could not release policy-held slots: {}", n.error().text());
    return false;
  }
  if (*n > 0)
    log::info(kLogTarget,
              "[sync] released {} policy-held slot(s) for another attempt (first cycle of the day or of this run) \u2014 "
              "a cap or a lock may have lifted since they were refused",
              *n);
  held.record(profile_id, local_date);
  return true;
}

Task<bool> run_sync_cycle(const CycleEnv& env, bool& last_online, std::uint32_t consecutive_failures) {
  // 1-2. Identity and profile.
  DeviceIdResult device = std::unexpected(std::string("no device id source"));
  if (env.device_id) {
    auto read = co_await run_blocking([&] { return env.device_id(); });
    device = std::move(read);
  }
  if (!device) {
    log::error(kLogTarget, "[sync] failed to get device id: {}", device.error());
    co_return true;
  }
  auto loaded = co_await run_blocking([&] { return db::models::load_current_user(*env.pool, *env.tokens.store); });
  if (!loaded) {
    log::error(kLogTarget, "[sync] failed to get current user: {}", loaded.error().text());
    co_return true;
  }
  if (!*loaded) {
    log::debug(kLogTarget, "[sync] no user logged in");
    co_return false;
  }
  const db::models::User user = std::move(**loaded);

  // 3-4. House-keeping that needs no service.
  const auto today = util::local_date_text(env.clock->now_utc(), env.clock->local_zone());
  co_await run_blocking([&] {
    reset_app_usage_stuck_slots(*env.pool, user.id);
    (void)release_held_slots(*env.pool, *env.held_releases, user.id, today);
  });

  // 5. Connectivity.
  const bool online = co_await env.api->connectivity_probe(*env.client);
  if (online != last_online) {
    if (env.emit_all) env.emit_all(shell::events::kConnectivityChanged, online);
    last_online = online;
  }
  if (!online) {
    log::info(kLogTarget, "[sync] offline \u2014 skipping");
    co_return false;
  }

  CycleContext ctx;
  ctx.pool = env.pool;
  ctx.api = env.api;
  ctx.client = env.client;
  ctx.access_token = user.access_token;
  ctx.identity = {*device, std::string(kClientVersion), std::string(kClientOs)};
  ctx.refresh_lock = env.refresh_lock;
  ctx.tokens = env.tokens;
  ctx.emit_all = env.emit_all;
  ctx.profile_id = user.id;
  ctx.clock = env.clock;
  ctx.crash_reports = env.crash_reports;

  // 6. A token that runs out within five minutes is renewed before any upload.
  if (user.token_expires_at) {
    const auto left = util::saturating_sub(*user.token_expires_at, util::unix_seconds(*env.clock));
    if (left < 300) {
      log::info(kLogTarget, "[sync] token expires in {}s \u2014 proactively refreshing", left);
      auto held = co_await env.refresh_lock->lock();
      if (auto token = co_await refresh_sync_token(env.tokens)) ctx.access_token = *token;
    }
  }

  // 7-8. Cached organisation settings and the network context.
  TimeEntryStage stage;
  stage.consecutive_failures = consecutive_failures;
  stage.ahead_of_clock = env.ahead_of_clock;
  stage.slots_with_input = env.slots_with_input;
  if (user.org_id) {
    auto cached = co_await run_blocking(
        [&] { return db::models::load_cached_tracking_settings(*env.pool, user.id, *user.org_id); });
    bool location = false;
    if (cached && *cached) {
      stage.allowed_apps = (*cached)->policy.allowedApps;
      stage.idle_timeout_secs = static_cast<std::int64_t>(
          std::min<std::uint64_t>((*cached)->idle_timeout_seconds, std::numeric_limits<std::int64_t>::max()));
      location = (*cached)->location_tracking_enabled;
    }
    co_await run_blocking([&] {
      network::refresh_network_context({env.client, env.api_base_url, ctx.access_token, *user.org_id, location,
                                        env.routes.get(), env.clock.get(), env.network.get()});
    });
  }

  // 9-11. What may go before the slots.
  co_await sync_pending_idle_periods(ctx);
  co_await sync_pending_notes(ctx);
  co_await discard_idle_window_screenshots(env.pool);

  // 12. The slots.
  const auto end = co_await upload_time_entries(ctx, stage);
  if (end.ends_cycle) co_return end.failed;

  // 13-15.
  co_await retry_orphan_screenshots(ctx);
  co_await complete_sync_cycle(env.pool, env.emit_all, stage.synced_count, user.id, *env.clock);
  co_return false;
}

}  // namespace tembrel::sync
