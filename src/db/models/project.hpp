#pragma once
// The projects a profile may track (the projects table): the record, its JSON form, and the
// statements the project refresh and the interface's project list use.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "db/error.hpp"
#include "db/pool.hpp"

namespace tembrel::db::models {

struct Project {
  std::int64_t id = 0;
  std::optional<std::int64_t> user_id;
  std::string remote_id;
  std::string name;
  std::int64_t is_active = 1;
  std::string created_at;
  std::optional<std::string> org_id;
  std::optional<std::string> org_name;
  bool operator==(const Project&) const = default;
};

std::expected<Project, Error> project_from_row(const Row& row);
// The eight members in field order; "is_active" stays a number.
nlohmann::ordered_json project_to_json(const Project& p);

// The profile's active projects, by organisation name and then name (byte order; no
// organisation first).
std::expected<std::vector<Project>, Error> list_active_projects(Pool& pool, std::int64_t profile_id);

// The organisation of the profile's active project with this remote id; none without such a
// project or when its org_id is not a text.
std::expected<std::optional<std::string>, Error> active_project_org_id(Pool& pool, std::int64_t profile_id,
                                                                       const std::string& remote_id);
// How many of the profile's active projects have no organisation name; 0 for a count that is not
// a number.
std::expected<std::int64_t, Error> count_active_projects_without_org_name(Pool& pool, std::int64_t profile_id);

// Marks every active project of the profile inactive, except those listed under one of
// `kept_org_ids` (rows without an organisation are never kept).
std::expected<void, Error> deactivate_projects(Connection& tx, std::int64_t profile_id,
                                               const std::vector<std::string>& kept_org_ids);
// Inserts the project for the profile, or updates name, state and organisation of the stored one.
std::expected<void, Error> upsert_project(Connection& tx, std::int64_t profile_id, const Project& row);

}  // namespace tembrel::db::models
