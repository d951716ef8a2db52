#include "app/project_refresh.hpp"

#include "db/models/project.hpp"
#include "util/log.hpp"
#include "util/result.hpp"
#include "util/time_text.hpp"

namespace tembrel::app::project_refresh {
namespace {

namespace m = db::models;

constexpr std::string_view kActive = "ACTIVE";

std::expected<void, db::Error> write_rows(db::Pool& pool, std::int64_t profile_id, const std::vector<std::string>& kept,
                                          const std::vector<m::Project>& rows) {
  auto conn = TEMBREL_TRY(pool.acquire());
  auto tx = TEMBREL_TRY(db::Transaction::begin(*conn));
  if (auto r = m::deactivate_projects(tx.connection(), profile_id, kept); !r) return r;
  for (const auto& row : rows) {
    if (auto r = m::upsert_project(tx.connection(), profile_id, row); !r) return r;  // rolled back when dropped
  }
  return tx.commit();
}

}  // namespace

std::expected<RefreshCounts, std::string> refresh_projects(const api::ApiConfig& api, db::Pool& pool,
                                                           const std::string& access_token,
                                                           const std::vector<api::auth::RemoteOrganization>& orgs,
                                                           std::int64_t profile_id, const util::Clock& clock) {
  std::vector<m::Project> rows;
  std::vector<std::string> kept;
  // Every request is made before the transaction begins: no database lock waits on the network.
  for (const auto& org : orgs) {
    auto member = api::auth::fetch_member_me(api, access_token, org.id);
    if (!member) {
      log::warn(kLogTarget, "[projects] could not read projects of org {} \u2014 keeping its cache: {}", org.id,
                member.error());
      kept.push_back(org.id);
      continue;
    }
    for (const auto& project : member->projects) {
      if (project.status.value_or(std::string(kActive)) != kActive) continue;
      m::Project row;
      row.user_id = profile_id;
      row.remote_id = project.id;
      row.name = project.name;
      row.is_active = 1;
      row.created_at = util::format_rfc3339_offset(clock.now_utc());
      row.org_id = org.id;
      row.org_name = org.name;
      rows.push_back(std::move(row));
    }
  }
  if (orgs.empty()) {
    log::warn(kLogTarget, "[projects] the server lists no organization for this member \u2014 clearing projects");
  }
  if (auto written = write_rows(pool, profile_id, kept, rows); !written) return std::unexpected(written.error().text());
  return RefreshCounts{orgs.size(), rows.size()};
}

std::expected<RefreshCounts, std::string> run_project_refresh(const api::ApiConfig& api, db::Pool& pool,
                                                              const std::string& access_token, std::int64_t profile_id,
                                                              const util::Clock& clock) {
  auto orgs = TEMBREL_TRY(api::auth::fetch_organizations(api, access_token));
  return refresh_projects(api, pool, access_token, orgs, profile_id, clock);
}

}  // namespace tembrel::app::project_refresh
