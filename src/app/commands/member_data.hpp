#pragma once
// The signed-in member's local data as the interface reads it: the project list, today's
// totals and the per-user preferences. Each body blocks on the database; the dispatcher runs
// it as a task.
#include <expected>
#include <string>

#include "app/commands/dispatcher.hpp"
#include "app/session/session.hpp"
#include "db/models/user.hpp"

namespace tembrel::app::commands {

inline constexpr std::string_view kNotLoggedIn = "not logged in";

// The active profile; "not logged in" when there is none, else the database error's text.
std::expected<db::models::User, std::string> require_current_user(const session::AccountEnv& env);

Answer cmd_get_projects(const session::AccountEnv& env);
// Refreshes the projects from the service and tells every window ("projects-updated").
Answer cmd_refresh_projects(const session::AccountEnv& env);
Answer cmd_get_today_secs(const session::AccountEnv& env);
Answer cmd_get_today_secs_by_project(const session::AccountEnv& env);
// The signed-in member's tracked seconds the service has not accepted yet (0 signed out).
Answer cmd_get_unsent_secs(const session::AccountEnv& env);
Answer cmd_get_preference(const session::AccountEnv& env, const std::string& key);
Answer cmd_set_preference(const session::AccountEnv& env, const std::string& key, const std::string& value);

}  // namespace tembrel::app::commands
