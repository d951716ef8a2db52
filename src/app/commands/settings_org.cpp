#include "app/commands/settings_org.hpp"

#include <fmt/format.h>

#include "app/commands/member_data.hpp"
#include "app/recovery.hpp"
#include "api/auth/endpoints.hpp"
#include "db/models/tracking_settings_cache.hpp"
#include "util/log.hpp"
#include "util/log_targets.hpp"
#include "util/result.hpp"
#include "util/uuid.hpp"

namespace tembrel::app::commands {
namespace {

namespace m = db::models;

std::optional<std::string> choose_org(const session::AccountEnv& env, const m::User& user,
                                      const std::optional<std::string>& first, std::string_view first_label) {
  if (auto org = sanitize_org_id(first, first_label)) return org;
  if (auto org = sanitize_org_id(user.org_id, "user.org_id")) return org;
  return repair_primary_org_id(env, user);
}

// Puts fetched settings in force unless a newer choice of organisation began meanwhile.
bool put_in_force(const session::AccountEnv& env, std::uint64_t ticket, const std::optional<std::string>* seen,
                  const std::string& org, const m::TrackingSettings& settings) {
  const bool current = env.active_org->set_if_current(ticket, seen, org, [&] { env.runtime_settings->set(settings); });
  if (!current) {
    log::info(log::kCommandsTarget, "[settings] org {} is no longer the chosen one \u2014 cached, not applied", org);
  }
  return current;
}

}  // namespace

std::string settings_summary(const m::TrackingSettings& s) {
  return fmt::format(
      "fixed 10min, amount: {}, legacy_interval: {}min, idle: {}s, app_tracking: {}, screenshots: {}, "
      "idle_detection: {}",
      s.amount_of_screenshots_per_interval, s.screenshot_interval_minutes, s.idle_timeout_seconds,
      s.app_tracking_enabled, s.screenshots_enabled, s.idle_detection_enabled);
}

std::optional<std::string> sanitize_org_id(const std::optional<std::string>& candidate, std::string_view label) {
  if (!candidate) return std::nullopt;
  if (util::is_uuid_any_form(*candidate)) return candidate;
  log::warn(log::kCommandsTarget, "[settings] ignoring invalid {}='{}' while resolving organization settings", label,
            *candidate);
  return std::nullopt;
}

std::optional<std::string> repair_primary_org_id(const session::AccountEnv& env, const m::User& user) {
  auto orgs = api::auth::fetch_organizations(env.api, user.access_token);
  if (!orgs) {
    log::warn(log::kCommandsTarget, "[settings] cannot repair org_id: {}", orgs.error());
    return std::nullopt;
  }
  if (orgs->empty()) {
    log::warn(log::kCommandsTarget, "[settings] cannot repair org_id: server returned no organizations");
    return std::nullopt;
  }
  const auto& first = orgs->front();
  if (!util::is_uuid_any_form(first.id)) {
    log::warn(log::kCommandsTarget, "[settings] cannot repair org_id: server returned invalid organization id '{}'",
              first.id);
    return std::nullopt;
  }
  m::User repaired = user;
  if (auto member = api::auth::fetch_member_me(env.api, user.access_token, first.id)) {
    repaired.member_id = member->id;
  } else {
    log::warn(log::kCommandsTarget, "[settings] repaired org_id but member_id refresh failed: {}", member.error());
  }
  repaired.org_id = first.id;
  repaired.org_name = first.name;
  if (auto written = m::update_user_profile(*env.pool, repaired); !written) {
    log::warn(log::kCommandsTarget, "[settings] failed to persist repaired org_id: {}", written.error().text());
  } else {
    log::info(log::kCommandsTarget, "[settings] repaired primary org_id for user {}: {}", user.remote_id, first.id);
  }
  return first.id;
}

std::expected<m::TrackingSettings, std::string> fetch_and_cache_settings(const session::AccountEnv& env,
                                                                          const m::User& user,
                                                                          const std::string& org_id) {
  auto fetched = TEMBREL_TRY(api::auth::fetch_effective_settings(env.api, user.access_token, org_id));
  (void)m::save_tracking_settings_cache(*env.pool, *env.cells.held_releases, user.id, org_id, fetched, *env.clock,
                                        session::timer_running(env));
  return fetched;
}

Answer cmd_refresh_settings(const session::AccountEnv& env) {
  auto user = require_current_user(env);
  if (!user) return reject(user.error());
  const auto [ticket, active] = env.active_org->snapshot();
  auto org = choose_org(env, *user, active, "active_settings_org_id");
  if (!org) return Json(nullptr);
  auto settings = fetch_and_cache_settings(env, *user, *org);
  if (!settings) return reject(settings.error());
  log::info(log::kCommandsTarget, "[settings] refreshed for org {} \u2014 screenshot: {}", *org, settings_summary(*settings));
  // Only while the organisation it started from is still the chosen one.
  put_in_force(env, ticket, &active, *org, *settings);
  return Json(nullptr);
}

Answer cmd_apply_project_settings(const session::AccountEnv& env, const std::optional<std::string>& org_id) {
  auto user = require_current_user(env);
  if (!user) return reject(user.error());
  auto org = choose_org(env, *user, org_id, "cmd_apply_project_settings.org_id");
  if (!org) return Json(nullptr);
  if (env.active_org->get() == org) return Json(nullptr);
  const std::uint64_t ticket = env.active_org->take_ticket();
  std::optional<m::TrackingSettings> settings;
  if (auto fetched = fetch_and_cache_settings(env, *user, *org)) {
    settings = std::move(*fetched);
  } else {
    log::warn(log::kCommandsTarget, "[settings] apply failed for org {}: {} \u2014 trying org cache", *org,
              fetched.error());
    if (auto cached = m::load_cached_tracking_settings(*env.pool, user->id, *org); cached && *cached) {
      settings = std::move(**cached);
    } else {
      log::warn(log::kCommandsTarget,
                "[settings] no cache for org {} \u2014 org switch deferred, retaining current settings", *org);
      return Json(nullptr);
    }
  }
  // Said only of settings that are put in force: a choice made meanwhile wins.
  if (put_in_force(env, ticket, nullptr, *org, *settings)) {
    log::info(log::kCommandsTarget, "[settings] applied for org {} \u2014 screenshot: {}", *org,
              settings_summary(*settings));
  }
  return Json(nullptr);
}

}  // namespace tembrel::app::commands
