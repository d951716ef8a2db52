// The project refresh against the service stand-in: one transaction per refresh, organisations
// whose projects cannot be read keep their rows.
#include "app/project_refresh.hpp"

#include <gtest/gtest.h>

#include "app/commands/member_data.hpp"
#include "app/testing/member_fixture.hpp"
#include "support/refusal.hpp"
#include "util/log.hpp"

namespace tembrel::app::project_refresh {
namespace {

using app::testing::kOrgA;
using app::testing::kOrgB;
using app::testing::MemberFixture;
using nlohmann::json;

constexpr const char* kRowsSql =
    "SELECT remote_id, name, is_active, created_at, IFNULL(org_id, 'NULL'), IFNULL(org_name, 'NULL') FROM projects "
    "WHERE user_id = 1 ORDER BY remote_id";

struct RefreshFixture : MemberFixture {
  RefreshFixture() {
    sign_in(1);
    // Rows of an earlier refresh: one per organisation and one from before organisations were recorded.
    exec(std::string("INSERT INTO projects (user_id, remote_id, name, is_active, created_at, org_id, org_name) VALUES "
                     "(1, 'a-old', 'Old A', 1, 'first', '") +
         kOrgA + "', 'Org A'), (1, 'b-1', 'B One', 1, 'first', '" + kOrgB +
         "', 'Org B'), (1, 'legacy', 'Legacy', 1, 'first', NULL, NULL)");
  }
  void serve(const json& orgs, const json& members) {
    service().control("account", json{{"organizations", orgs}, {"members", members}}.dump());
  }
  std::string answer_text() {
    auto a = commands::cmd_refresh_projects(env());
    return a ? a->get<std::string>() : "error: " + a.error().get<std::string>();
  }
};

TEST(ProjectRefresh, AnOrganisationThatFailsKeepsItsRowsWhileTheOthersAreReplaced) {
  RefreshFixture f;
  f.serve(json::array({{{"id", kOrgA}, {"name", "Org A"}}, {{"id", kOrgB}, {"name", "Org B"}}}),
          {{kOrgA,
            {{"id", "m-a"},
             {"projects", json::array({{{"id", "a-1"}, {"name", "A One"}, {"status", "ACTIVE"}},
                                       {{"id", "a-2"}, {"name", "A Two"}},
                                       {{"id", "a-3"}, {"name", "A Three"}, {"status", "active"}},
                                       {{"id", "a-4"}, {"name", "A Four"}, {"status", "ARCHIVED"}}})}}}});
  f.service().control("script", json{{"path", std::string("/api/v1/organizations/") + kOrgB + "/members/me"},
                                     {"status", 500}, {"body", {{"message", "boom"}}}}
                                    .dump());
  log::LogCapture logs;
  EXPECT_EQ(f.answer_text(), "2 orgs, 2 projects");
  EXPECT_EQ(f.rows(kRowsSql), (std::vector<std::string>{
                                  "a-1|A One|1|" + f.rows("SELECT created_at FROM projects WHERE remote_id='a-1'")[0] +
                                      "|" + kOrgA + "|Org A",
                                  "a-2|A Two|1|" + f.rows("SELECT created_at FROM projects WHERE remote_id='a-2'")[0] +
                                      "|" + kOrgA + "|Org A",
                                  std::string("a-old|Old A|0|first|") + kOrgA + "|Org A",
                                  std::string("b-1|B One|1|first|") + kOrgB + "|Org B",
                                  "legacy|Legacy|0|first|NULL|NULL",
                              }));
  EXPECT_EQ(f.rows("SELECT created_at FROM projects WHERE remote_id='a-1'")[0], "2023-11-14T22:13:20+00:00");
  EXPECT_EQ(f.events(), std::vector<std::string>{"projects-updated null"});
  EXPECT_TRUE(logs.contains(std::string("[projects] could not read projects of org ") + kOrgB +
                            " \u2014 keeping its cache: Failed to fetch member/me: 500 Internal Server Error"));
  EXPECT_TRUE(logs.contains("[refresh_projects] saved 2 ACTIVE project(s) across 2 org(s)"));
}

TEST(ProjectRefresh, RowsComeBackMoveAndKeepTheirFirstStoredTime) {
  RefreshFixture f;
  const auto org = [](const char* id, const char* name) { return json{{"id", id}, {"name", name}}; };
  const auto member = [](json projects) { return json{{"id", "m"}, {"projects", projects}}; };
  // b-1 moves to Org A under a new name; the same id listed twice counts twice, the later one stands.
  f.serve(json::array({org(kOrgB, "Org B"), org(kOrgA, "Org A")}),
          {{kOrgB, member(json::array({{{"id", "a-old"}, {"name", "Listed first"}}}))},
           {kOrgA, member(json::array({{{"id", "b-1"}, {"name", "B Renamed"}}, {{"id", "a-old"}, {"name", "Old A2"}}}))}});
  EXPECT_EQ(f.answer_text(), "2 orgs, 3 projects");
  EXPECT_EQ(f.rows(kRowsSql), (std::vector<std::string>{
                                  std::string("a-old|Old A2|1|first|") + kOrgA + "|Org A",
                                  std::string("b-1|B Renamed|1|first|") + kOrgA + "|Org A",
                                  "legacy|Legacy|0|first|NULL|NULL",
                              }));
  // An organisation id that is no UUID is never asked about; its rows stay as they are.
  f.exec("UPDATE projects SET org_id = 'not-a-uuid', is_active = 1 WHERE remote_id = 'legacy'");
  f.serve(json::array({org("not-a-uuid", "Odd")}), json::object());
  log::LogCapture logs;
  EXPECT_EQ(f.answer_text(), "1 orgs, 0 projects");
  EXPECT_EQ(f.rows("SELECT remote_id, is_active FROM projects WHERE user_id = 1 ORDER BY remote_id"),
            (std::vector<std::string>{"a-old|0", "b-1|0", "legacy|1"}));
  EXPECT_TRUE(logs.contains("[projects] could not read projects of org not-a-uuid \u2014 keeping its cache: Refusing "
                            "to call /organizations/{orgId}/members/me with invalid organization id 'not-a-uuid'"));
  EXPECT_EQ(f.requests("/api/v1/organizations/not-a-uuid/members/me"), 0u);
}

TEST(ProjectRefresh, AnEmptyOrganisationListClearsEveryProject) {
  RefreshFixture f;
  f.serve(json::array(), json::object());
  log::LogCapture logs;
  EXPECT_EQ(f.answer_text(), "0 orgs, 0 projects");
  EXPECT_EQ(f.rows("SELECT COUNT(*) FROM projects WHERE is_active = 1"), std::vector<std::string>{"0"});
  EXPECT_TRUE(logs.contains("[projects] the server lists no organization for this member \u2014 clearing projects"));
  EXPECT_EQ(f.events(), std::vector<std::string>{"projects-updated null"});
}

TEST(ProjectRefresh, ADatabaseFailureInTheMiddleLeavesEveryRowAsItWas) {
  RefreshFixture f;
  const auto before = f.rows(kRowsSql);
  const tembrel::testing::Refusal refusal(
      f.pool(), {.table = "projects", .when = "NEW.remote_id = 'poison'", .message = "disk says no"});
  f.serve(json::array({{{"id", kOrgA}, {"name", "Org A"}}}),
          {{kOrgA,
            {{"id", "m"},
             {"projects", json::array({{{"id", "a-1"}, {"name", "A One"}}, {{"id", "poison"}, {"name", "P"}}})}}}});
  log::LogCapture logs;
  const auto answer = f.answer_text();
  EXPECT_NE(answer.find("disk says no"), std::string::npos) << answer;
  EXPECT_EQ(f.rows(kRowsSql), before);
  EXPECT_TRUE(f.events().empty());
  EXPECT_TRUE(logs.contains("[refresh_projects] failed: "));
}

TEST(ProjectRefresh, NeedsASignedInMemberAndTheOrganisationList) {
  RefreshFixture f;
  f.service().control("script", R"({"path":"/api/v1/organizations","status":503})");
  EXPECT_EQ(f.answer_text(), "error: Failed to fetch organizations: 503 Service Unavailable");
  f.exec("UPDATE users SET is_active = 0");
  EXPECT_EQ(f.answer_text(), "error: not logged in");
  EXPECT_TRUE(f.events().empty());
  EXPECT_EQ(*commands::cmd_get_projects(f.env()), commands::Json::array());
}

}  // namespace
}  // namespace tembrel::app::project_refresh
