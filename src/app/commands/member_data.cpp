#include "app/commands/member_data.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/project_refresh.hpp"
#include "db/models/preference.hpp"
#include "db/models/project.hpp"
#include "db/models/time_slot.hpp"
#include "shell/events.hpp"
#include "util/log.hpp"
#include "util/log_targets.hpp"
#include "timer/slot_writes.hpp"

namespace tembrel::app::commands {
namespace {

namespace m = db::models;

// The profile whose slots count: the signed-in one, or 0 when there is none or it cannot be read.
// The member's own local data needs who is signed in, not the tokens the keyring may hold back.
std::int64_t totals_profile_id(const session::AccountEnv& env) {
  auto profile = m::load_current_profile(*env.pool, *env.store);
  return profile && profile->user ? profile->user->id : 0;
}

timer::SlotStore slot_store(const session::AccountEnv& env) { return timer::SlotStore{env.pool, env.clock, {}}; }

}  // namespace

std::expected<m::User, std::string> require_current_user(const session::AccountEnv& env) {
  auto user = m::load_current_user(*env.pool, *env.store);
  if (!user) return std::unexpected(user.error().text());
  if (!*user) return std::unexpected(std::string(kNotLoggedIn));
  return std::move(**user);
}

Answer cmd_get_projects(const session::AccountEnv& env) {
  auto profile = m::load_current_profile(*env.pool, *env.store);
  if (!profile) return reject(profile.error().text());
  Json out = Json::array();
  if (!profile->user) return out;
  auto projects = m::list_active_projects(*env.pool, profile->user->id);
  if (!projects) return reject(projects.error().text());
  for (const auto& p : *projects) out.push_back(m::project_to_json(p));
  return out;
}

Answer cmd_refresh_projects(const session::AccountEnv& env) {
  auto user = require_current_user(env);
  if (!user) return reject(user.error());
  auto counts = project_refresh::run_project_refresh(env.api, *env.pool, user->access_token, user->id, *env.clock);
  if (!counts) {
    log::warn(log::kCommandsTarget, "[refresh_projects] failed: {}", counts.error());
    return reject(counts.error());
  }
  log::info(log::kCommandsTarget, "[refresh_projects] saved {} ACTIVE project(s) across {} org(s)",
            counts->projects, counts->orgs);
  if (env.emit_all) env.emit_all(shell::events::kProjectsUpdated, nullptr);
  return Json(fmt::format("{} orgs, {} projects", counts->orgs, counts->projects));
}

Answer cmd_get_today_secs(const session::AccountEnv& env) {
  return Json(timer::today_tracked_secs(slot_store(env), totals_profile_id(env)));
}

Answer cmd_get_today_secs_by_project(const session::AccountEnv& env) {
  Json out = Json::object();
  for (const auto& [project, secs] : timer::today_secs_by_project(slot_store(env), totals_profile_id(env)))
    out[project] = secs;
  return out;
}

Answer cmd_get_unsent_secs(const session::AccountEnv& env) {
  auto profile = m::load_current_profile(*env.pool, *env.store);
  if (!profile) return reject(profile.error().text());
  if (!profile->user) return Json(0);
  auto secs = m::unsent_tracked_secs(*env.pool, profile->user->id);
  if (!secs) return reject(secs.error().text());
  return Json(*secs);
}

Answer cmd_get_preference(const session::AccountEnv& env, const std::string& key) {
  auto profile = m::load_current_profile(*env.pool, *env.store);
  if (!profile) return reject(profile.error().text());
  if (!profile->user) return Json(nullptr);
  auto value = m::load_preference(*env.pool, profile->user->id, key);
  if (!value) return reject(value.error().text());
  if (!*value) return Json(nullptr);
  return Json(**value);
}

Answer cmd_set_preference(const session::AccountEnv& env, const std::string& key, const std::string& value) {
  auto profile = m::load_current_profile(*env.pool, *env.store);
  if (!profile) return reject(profile.error().text());
  if (!profile->user) return reject(std::string(kNotLoggedIn));
  if (auto r = m::save_preference(*env.pool, profile->user->id, key, value); !r) return reject(r.error().text());
  return Json(nullptr);
}

}  // namespace tembrel::app::commands
