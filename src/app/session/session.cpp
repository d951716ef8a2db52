#include "app/session/session.hpp"

#include <fmt/format.h>

#include "app/session/expire.hpp"
#include "app/session/keyring_status.hpp"
#include "auth/refresh_guard.hpp"
#include "db/models/time_slot.hpp"
#include "db/models/tracking_settings_cache.hpp"
#include "network/refresh.hpp"
#include "platform/data_protection.hpp"
#include "shell/events.hpp"
#include "timer/commands.hpp"
#include "util/log.hpp"
#include "util/log_targets.hpp"
#include "util/runtime/runtime.hpp"
#include "util/time_text.hpp"
#include "util/runtime/notify.hpp"
#include "util/runtime/rounds.hpp"

namespace tembrel::app::session {

using util::runtime::run_blocking;
using util::runtime::Task;
namespace m = db::models;

void stop_timer_and_wait(const timer::TimerHandle& handle) {
  // Room is waited for as long as every timer command waits: a busy but live actor must not hold
  // a sign-out forever. Then this Stop's own confirmation, not one left over from an earlier Stop.
  switch (handle.stop_and_wait(kStopConfirmWait, std::chrono::seconds(timer::TIMER_COMMAND_TIMEOUT_SECS))) {
    case timer::StopOutcome::Taken: return;
    case timer::StopOutcome::Closed:
      log::warn(kSessionLogTarget, "[session] timer actor gone, nothing to stop: {}", "channel closed");
      return;
    case timer::StopOutcome::NotTaken:
    case timer::StopOutcome::Unanswered:
    case timer::StopOutcome::NoRoom:
      // A Stop the busy actor never took is not confirmed either: one warning covers both.
      log::warn(kSessionLogTarget, "[session] timer did not confirm the stop within {}", "3s");
      return;
  }
}

nlohmann::ordered_json serialize_user(const m::User& u) {
  auto opt = [](const auto& v) -> nlohmann::ordered_json {
    if (v) return *v;
    return nullptr;
  };
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = u.id;
  j["remote_id"] = u.remote_id;
  j["email"] = u.email;
  j["name"] = u.name;
  j["avatar"] = opt(u.avatar);
  j["role"] = u.role;
  j["created_at"] = u.created_at;
  j["org_id"] = opt(u.org_id);
  j["org_name"] = opt(u.org_name);
  j["token_expires_at"] = opt(u.token_expires_at);
  j["refresh_token_expires_at"] = opt(u.refresh_token_expires_at);
  j["member_id"] = opt(u.member_id);
  j["is_active"] = u.is_active;
  j["last_used_at"] = opt(u.last_used_at);
  return j;
}

bool timer_running(const AccountEnv& env) { return env.timer && env.timer->running && env.timer->running->load(); }

namespace {

constexpr std::string_view kNoPool = "the database pool is not available";

std::int64_t now_secs(const util::Clock& clock) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.now_utc().time_since_epoch()).count();
}

// What the sign-in stores of the service's record of the member.
m::SignedInUser signed_in_user(const api::auth::RemoteUser& remote) {
  m::SignedInUser u;
  u.remote_id = remote.id;
  u.email = remote.email;
  u.avatar = remote.avatar;
  u.role = remote.role;
  u.created_at = remote.createdAt.value_or(std::string());
  return u;
}

}  // namespace

Task<std::expected<m::User, std::string>> complete_login(api::auth::LoginResponse login, AccountEnv env) {
  if (!env.pool) co_return std::unexpected(std::string(kNoPool));
  const auto& api_cfg = env.api;
  const std::string access = login.access_token;
  {
    auto failures = co_await env.cells.token_refresh->failures.lock();
    *failures = auth::RefreshFailures{};
  }
  // 1-2. Organisation and membership.
  auto orgs = co_await run_blocking([&] { return api::auth::fetch_organizations(api_cfg, access); });
  m::SignedInUser row = signed_in_user(login.user);
  if (orgs && !orgs->empty()) {
    row.org_id = orgs->front().id;
    row.org_name = orgs->front().name;
    auto member = co_await run_blocking([&] { return api::auth::fetch_member_me(api_cfg, access, *row.org_id); });
    if (member) {
      row.member_id = member->id;
      log::info(log::kCommandsTarget, "[login] fetched member_id: {}", member->id);
    } else {
      log::warn(log::kCommandsTarget, "[login] fetch_member_me failed: {} — member_id will be None", member.error());
    }
  }
  // 3-4. Expiries and row values.
  const std::int64_t now = now_secs(*env.clock);
  db::ProfileAuthState tokens{login.access_token, login.refresh_token, auth::expiry_after(now, login.expires_in),
                              auth::expiry_after(now, login.refresh_token_expires_in)};
  row.name = m::remote_user_display_name({login.user.name, login.user.firstName, login.user.lastName});
  row.last_used_at = util::format_rfc3339_offset(env.clock->now_utc());

  // 5. The token file first; 6-10. then the users row in one transaction.
  auto saved = co_await run_blocking([&] { return env.store->save(login.user.id, tokens); });
  if (!saved) co_return std::unexpected("encountered unexpected or invalid data: " + saved.error());
  auto stored = co_await run_blocking([&] { return m::store_signed_in_user(*env.pool, row); });
  if (!stored) co_return std::unexpected(stored.error().text());
  const m::User user = *stored;

  // 11-14 are best effort.
  if (env.save_active_profile) co_await run_blocking([&] { (void)env.save_active_profile(user); });
  if (!orgs) {
    log::warn(log::kCommandsTarget, "[login] could not read organizations, projects left as cached: {}", orgs.error());
  } else if (env.refresh_projects) {
    auto p = co_await run_blocking([&] { return env.refresh_projects(access, *orgs, user.id); });
    if (!p) log::warn(log::kCommandsTarget, "[login] failed to save projects: {}", p.error());
  }
  if (env.autostart_enable) {
    // The entry and the preference are files: their work belongs on the blocking pool.
    co_await run_blocking([&] {
      if (auto a = env.autostart_enable(); a) {
        log::info(log::kCommandsTarget, "[autostart] enabled at login");
        if (env.save_autostart_pref) env.save_autostart_pref(true);
      } else {
        log::warn(log::kCommandsTarget, "[autostart] failed to enable at login: {}", a.error());
      }
    });
  }
  if (user.org_id) {
    const std::string org = *user.org_id;
    auto fetched = co_await run_blocking([&] { return api::auth::fetch_effective_settings(api_cfg, access, org); });
    std::optional<m::TrackingSettings> apply;
    if (fetched) {
      co_await run_blocking([&] {
        (void)m::save_tracking_settings_cache(*env.pool, *env.cells.held_releases, user.id, org, *fetched, *env.clock,
                                              timer_running(env));
      });
      apply = *fetched;
    } else {
      log::warn(log::kCommandsTarget, "[settings] login fetch failed: {} — trying org cache", fetched.error());
      auto cached = co_await run_blocking([&] { return m::load_cached_tracking_settings(*env.pool, user.id, org); });
      if (cached && *cached) {
        log::info(log::kCommandsTarget, "[settings] login: using cached settings for org {}", org);
        apply = **cached;
      } else {
        log::warn(log::kCommandsTarget,
                  "[settings] login: no cache for org {} — keeping current runtime settings until connectivity restored",
                  org);
      }
    }
    const m::TrackingSettings shown =
        apply ? *apply : (env.runtime_settings ? env.runtime_settings->get() : m::TrackingSettings{});
    log::info(log::kCommandsTarget,
              "[settings] screenshot interval: fixed 10min, screenshots_per_interval: {}, legacy_interval: {}min, "
              "idle: {}s, app_tracking: {}, screenshots: {}, idle_detection: {}",
              shown.amount_of_screenshots_per_interval, shown.screenshot_interval_minutes, shown.idle_timeout_seconds,
              shown.app_tracking_enabled, shown.screenshots_enabled, shown.idle_detection_enabled);
    if (env.runtime_settings && apply) env.runtime_settings->set(*apply);
    if (env.active_org) env.active_org->set(org);
  }
  co_return user;
}

Task<std::expected<void, std::string>> cmd_logout(AccountEnv env) {
  if (!env.pool) co_return std::unexpected(std::string(kNoPool));
  env.cells.last_user_refresh->store(0);
  if (env.timer) co_await run_blocking([&] { stop_timer_and_wait(*env.timer); });
  if (env.autostart_disable) {
    co_await run_blocking([&] {
      if (auto d = env.autostart_disable(); d) {
        if (env.save_autostart_pref) env.save_autostart_pref(false);
      } else {
        log::warn(log::kCommandsTarget, "[logout] failed to disable autostart: {}", d.error());
      }
    });
  }
  // A keyring that holds the tokens back does not keep the member signed in: what needs the tokens
  // is skipped, the rest of the sign-out is the same.
  auto current = co_await run_blocking([&] { return m::load_current_profile(*env.pool, *env.store); });
  if (!current) co_return std::unexpected(current.error().text());
  const std::optional<m::User>& member = current->user;
  const bool tokens_at_hand = !current->keyring;
  if (member && !tokens_at_hand)
    log::warn(log::kCommandsTarget,
              "[logout] the keyring holds the tokens back ({}): nothing uploaded, server session not revoked — "
              "signing out locally anyway",
              platform::keyring_state_name(*current->keyring));
  if (member) {
    // The member's tracked work is never thrown away: the sync gets one short cycle to send it
    // while the tokens still hold, and what it could not send stays under this profile, for the
    // member's next sign-in (as after an expired session).
    const std::int64_t profile_id = member->id;
    auto unsent = co_await run_blocking([&] {
      if (tokens_at_hand && env.timer && env.timer->sync_wake && env.timer->sync_rounds)
        (void)env.timer->sync_rounds->wake_and_wait([&] { env.timer->sync_wake->notify_one(); }, kSignOutUploadWait);
      return m::count_unsent_work(*env.pool, profile_id);
    });
    if (unsent && *unsent > 0)
      log::info(log::kCommandsTarget, "[logout] {} unsent item(s) kept for this member's next sign-in", *unsent);
  }
  if (member && tokens_at_hand && !member->refresh_token.empty()) {
    const m::User& u = *member;
    auto revoked = co_await run_blocking([&] { return api::auth::revoke_session(env.api, u.access_token, u.refresh_token); });
    if (revoked) {
      log::info(log::kCommandsTarget, "[logout] server session revoked");
    } else {
      log::warn(log::kCommandsTarget, "[logout] server session not revoked ({}) — signing out locally anyway",
                api::fmt_api_error(revoked.error()));
    }
  }
  {
    // A token refresh running now must not write the token file again after it is removed.
    auto guard = co_await env.cells.token_refresh->lock.lock();
    auto off = co_await run_blocking([&] { return m::deactivate_active_users(*env.pool, *env.store); });
    if (!off) co_return std::unexpected(off.error().text());
  }
  network::forget_network_context(*env.cells.network);
  if (env.save_active_profile) co_await run_blocking([&] { (void)env.save_active_profile(std::nullopt); });
  if (env.signed_in) env.signed_in->set(false);
  if (env.show_start_window) env.show_start_window();
  co_return std::expected<void, std::string>{};
}

Task<std::expected<void, std::string>> refresh_user_profile(AccountEnv env) {
  if (!env.pool) co_return std::unexpected(std::string(kNoPool));
  auto loaded = co_await run_blocking([&] { return m::load_current_user(*env.pool, *env.store); });
  if (!loaded) co_return std::unexpected(loaded.error().text());
  if (!*loaded) co_return std::expected<void, std::string>{};
  const m::User user = **loaded;

  auto remote = co_await run_blocking([&] { return api::auth::fetch_remote_user(env.api, user.access_token, user.remote_id); });
  if (!remote && remote.error().status() == 401 && remote.error().is_http()) {
    log::info(log::kCommandsTarget, "[user] profile refresh unauthorized — refreshing token and retrying once");
    std::string retry_token;
    {
      auto guard = co_await env.cells.token_refresh->lock.lock();
      auto again = co_await run_blocking([&] { return m::load_current_user(*env.pool, *env.store); });
      // Nobody signed in any more, or somebody else: storing tokens now would bring back a
      // token file that a sign-out just removed.
      if (!again || !*again || (*again)->remote_id != user.remote_id)
        co_return std::unexpected(std::string("the signed-in profile changed during the token refresh"));
      if ((*again)->refresh_token != user.refresh_token) {
        log::info(log::kCommandsTarget, "[user] token already rotated by another path — reusing it");
        retry_token = (*again)->access_token;
      } else {
        auto refreshed = co_await run_blocking([&] { return api::auth::refresh_access_token(env.api, user.refresh_token); });
        if (!refreshed) co_return std::unexpected(api::api_error_to_string(refreshed.error()));
        const std::int64_t now = now_secs(*env.clock);
        db::ProfileAuthState state{refreshed->access_token, refreshed->refresh_token,
                                   auth::expiry_after(now, refreshed->expires_in),
                                   auth::expiry_after(now, refreshed->refresh_token_expires_in)};
        auto stored = co_await run_blocking([&] { return db::store_user_tokens(*env.pool, user.remote_id, state, *env.store); });
        if (!stored) co_return std::unexpected(stored.error().text());
        retry_token = refreshed->access_token;
      }
    }
    remote = co_await run_blocking([&] { return api::auth::fetch_remote_user(env.api, retry_token, user.remote_id); });
  }
  if (!remote) co_return std::unexpected(api::api_error_to_string(remote.error()));

  if (remote->id != user.remote_id) {
    log::warn(log::kCommandsTarget, "[user] profile refresh id mismatch — requested {}, server returned {} — ignoring",
              user.remote_id, remote->id);
    co_return std::expected<void, std::string>{};
  }
  const std::string name = m::remote_user_display_name({remote->name, remote->firstName, remote->lastName});
  if (name == user.name && remote->email == user.email && remote->avatar == user.avatar && remote->role == user.role)
    co_return std::expected<void, std::string>{};
  m::User updated = user;
  updated.email = remote->email;
  updated.name = name;
  updated.avatar = remote->avatar;
  updated.role = remote->role;
  auto written = co_await run_blocking([&] { return m::update_user_profile(*env.pool, updated); });
  if (!written) co_return std::unexpected(written.error().text());
  log::info(log::kCommandsTarget, "[user] profile refreshed — name/avatar updated");
  if (env.emit_all) env.emit_all(shell::events::kUserUpdated, nullptr);
  co_return std::expected<void, std::string>{};
}

Task<std::expected<void, std::string>> cmd_refresh_user(AccountEnv env) {
  const std::int64_t now = now_secs(*env.clock);
  const std::int64_t last = env.cells.last_user_refresh->load();
  if (last != 0 && now >= last && now - last <= kUserRefreshThrottleSecs) co_return std::expected<void, std::string>{};
  env.cells.last_user_refresh->store(now);
  co_return co_await refresh_user_profile(env);
}

// A member whose tokens wait for the keyring is still the member: the record carries no token.
Task<std::expected<nlohmann::ordered_json, nlohmann::ordered_json>> cmd_get_current_user(AccountEnv env) {
  if (!env.pool) co_return std::unexpected(nlohmann::ordered_json(std::string(kNoPool)));
  auto loaded = co_await run_blocking([&] { return m::load_current_profile(*env.pool, *env.store); });
  if (!loaded) co_return std::unexpected(current_user_refusal(loaded.error()));
  if (!loaded->user) co_return nlohmann::ordered_json(nullptr);
  co_return serialize_user(*loaded->user);
}

}  // namespace tembrel::app::session
