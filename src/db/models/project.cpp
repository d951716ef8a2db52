#include "db/models/project.hpp"

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace tembrel::db::models {
namespace {

constexpr std::string_view kListActive =
    "SELECT * FROM projects WHERE user_id = ? AND is_active = 1 ORDER BY org_name, name";
constexpr std::string_view kActiveProjectOrgSql =
    "SELECT org_id FROM projects WHERE user_id = ? AND remote_id = ? AND is_active = 1 LIMIT 1";
constexpr std::string_view kMissingOrgNameSql =
    "SELECT COUNT(*) FROM projects WHERE user_id = ? AND org_name IS NULL AND is_active = 1";
constexpr std::string_view kDeactivate = "UPDATE projects SET is_active = 0 WHERE user_id = ? AND is_active = 1";
constexpr std::string_view kUpsert =
    "INSERT INTO projects (user_id, remote_id, name, is_active, created_at, org_id, org_name)\n"
    "VALUES (?, ?, ?, ?, ?, ?, ?)\n"
    "ON CONFLICT(user_id, remote_id) DO UPDATE SET\n"
    "    name     = excluded.name,\n"
    "    is_active = excluded.is_active,\n"
    "    org_id   = excluded.org_id,\n"
    "    org_name = excluded.org_name";

}  // namespace

std::expected<Project, Error> project_from_row(const Row& row) {
  Project p;
  p.id = TEMBREL_TRY(row.get_i64("id"));
  p.user_id = TEMBREL_TRY(row.get_opt_i64("user_id"));
  p.remote_id = TEMBREL_TRY(row.get_text("remote_id"));
  p.name = TEMBREL_TRY(row.get_text("name"));
  p.is_active = TEMBREL_TRY(row.get_i64("is_active"));
  p.created_at = TEMBREL_TRY(row.get_text("created_at"));
  p.org_id = TEMBREL_TRY(row.get_opt_text("org_id"));
  p.org_name = TEMBREL_TRY(row.get_opt_text("org_name"));
  return p;
}

nlohmann::ordered_json project_to_json(const Project& p) {
  auto opt = [](const auto& v) -> nlohmann::ordered_json {
    if (v) return *v;
    return nullptr;
  };
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = p.id;
  j["user_id"] = opt(p.user_id);
  j["remote_id"] = p.remote_id;
  j["name"] = p.name;
  j["is_active"] = p.is_active;
  j["created_at"] = p.created_at;
  j["org_id"] = opt(p.org_id);
  j["org_name"] = opt(p.org_name);
  return j;
}

std::expected<std::vector<Project>, Error> list_active_projects(Pool& pool, std::int64_t profile_id) {
  auto conn = TEMBREL_TRY(pool.acquire());
  auto st = TEMBREL_TRY(conn->prepare(kListActive));
  TEMBREL_TRY_VOID(st.bind_all({profile_id}));
  std::vector<Project> out;
  for (;;) {
    const bool has_row = TEMBREL_TRY(st.step());
    if (!has_row) break;
    out.push_back(TEMBREL_TRY(project_from_row(st)));
  }
  return out;
}

std::expected<std::optional<std::string>, Error> active_project_org_id(Pool& pool, std::int64_t profile_id,
                                                                       const std::string& remote_id) {
  auto row = TEMBREL_TRY(pool.fetch_row(kActiveProjectOrgSql, {profile_id, remote_id}));
  if (!row) return std::optional<std::string>{};
  return row->lenient_opt_text("org_id").value_or(std::nullopt);
}

std::expected<std::int64_t, Error> count_active_projects_without_org_name(Pool& pool, std::int64_t profile_id) {
  auto row = TEMBREL_TRY(pool.fetch_row(kMissingOrgNameSql, {profile_id}));
  if (!row) return 0;
  const auto n = TEMBREL_TRY(row->lenient_opt_i64("COUNT(*)"));
  return n.value_or(0);
}

std::expected<void, Error> deactivate_projects(Connection& tx, std::int64_t profile_id,
                                               const std::vector<std::string>& kept_org_ids) {
  std::string sql(kDeactivate);
  std::vector<Value> values{profile_id};
  if (!kept_org_ids.empty()) {
    sql += "\n       AND (org_id IS NULL OR org_id NOT IN (";
    for (std::size_t i = 0; i < kept_org_ids.size(); ++i) {
      if (i > 0) sql += ", ";
      sql += "?";
      values.emplace_back(kept_org_ids[i]);
    }
    sql += "))";
  }
  TEMBREL_TRY_VOID(tx.execute(sql, values));
  return {};
}

std::expected<void, Error> upsert_project(Connection& tx, std::int64_t profile_id, const Project& row) {
  TEMBREL_TRY_VOID(tx.execute(kUpsert, {profile_id, row.remote_id, row.name, row.is_active, row.created_at,
                                        opt(row.org_id), opt(row.org_name)}));
  return {};
}

}  // namespace tembrel::db::models
