#pragma once
// The settings organisation: which organisation's tracking settings are in force, and the two
// commands that change or renew them. Blocking (network and database): the dispatcher runs
// them as tasks.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands/dispatcher.hpp"
#include "app/session/session.hpp"
#include "db/models/tracking_settings.hpp"
#include "db/models/user.hpp"

namespace tembrel::app::commands {

// The candidate when it is a valid organisation id; otherwise one warning naming `label`.
std::optional<std::string> sanitize_org_id(const std::optional<std::string>& candidate, std::string_view label);

// The first organisation the service lists, written into the profile (with the member id when
// it can be read); none when the service lists nothing usable.
std::optional<std::string> repair_primary_org_id(const session::AccountEnv& env, const db::models::User& user);

// Fetches the organisation's settings and caches them; the cache write may fail silently.
std::expected<db::models::TrackingSettings, std::string> fetch_and_cache_settings(const session::AccountEnv& env,
                                                                                   const db::models::User& user,
                                                                                   const std::string& org_id);

// Needs env.runtime_settings and env.active_org.
Answer cmd_refresh_settings(const session::AccountEnv& env);
Answer cmd_apply_project_settings(const session::AccountEnv& env, const std::optional<std::string>& org_id);

// What the settings log lines show of the settings: "fixed 10min, amount: 3, legacy_interval: ...".
std::string settings_summary(const db::models::TrackingSettings& s);

}  // namespace tembrel::app::commands
