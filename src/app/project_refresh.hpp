#pragma once
// Brings the local projects table in line with the service: the member's projects in each of
// their organisations, written in one transaction so readers see either the old or the new
// rows. Blocking (network, then the database): run it on the blocking pool.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "api/auth/endpoints.hpp"
#include "api/client.hpp"
#include "db/pool.hpp"
#include "util/clock.hpp"

namespace tembrel::app::project_refresh {

inline constexpr std::string_view kLogTarget = "tembrel_lib::app::project_refresh";

struct RefreshCounts {
  std::size_t orgs = 0;      // organisations listed, those whose projects failed included
  std::size_t projects = 0;  // rows collected (a project listed twice counts twice)
  bool operator==(const RefreshCounts&) const = default;
};

// The projects of `orgs`; an organisation whose projects cannot be read keeps its rows.
std::expected<RefreshCounts, std::string> refresh_projects(const api::ApiConfig& api, db::Pool& pool,
                                                           const std::string& access_token,
                                                           const std::vector<api::auth::RemoteOrganization>& orgs,
                                                           std::int64_t profile_id,
                                                           const util::Clock& clock);

// Fetches the member's organisations, then refresh_projects over them.
std::expected<RefreshCounts, std::string> run_project_refresh(const api::ApiConfig& api, db::Pool& pool,
                                                              const std::string& access_token, std::int64_t profile_id,
                                                              const util::Clock& clock);

}  // namespace tembrel::app::project_refresh
