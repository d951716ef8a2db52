// One run of each background refresh against the service stand-in: which organisation the
// settings come from, what a failure keeps, the projects check at start, and the fill-in of a
// profile's organisation.
#include "app/periodic_refresh.hpp"

#include <gtest/gtest.h>

#include "app/testing/app_fixture.hpp"
#include "app/testing/member_fixture.hpp"
#include "util/log.hpp"
#include "util/runtime/testing/virtual_runtime.hpp"

namespace tembrel::app {
namespace {

using testing::kOrgA;
using testing::kOrgB;
using nlohmann::json;

struct TaskFixture : testing::MemberFixture {
  testing::AppFixture shell;
  util::runtime::VirtualRuntime rt;
  RefreshTaskEnv task_env{shell.app(), env().api, env().store, &rt.timers()};

  TaskFixture() {
    shell.app().manage(env().pool);
    service().control("account", json{{"organizations", json::array({{{"id", kOrgA}, {"name", "Org A"}},
                                                                       {{"id", kOrgB}, {"name", "Org B"}}})},
                                      {"members", {{kOrgA, {{"id", "m-a"}, {"projects", json::array()}}},
                                                   {kOrgB, {{"id", "m-b"}, {"projects", json::array()}}}}},
                                      {"settings", {{kOrgA, {{"idleTimeoutSeconds", 900}}}}}}
                                         .dump());
  }
  void settings_tick() { rt.run(settings_refresh_once(task_env, env().runtime_settings, env().active_org)); }
  std::vector<std::string> emitted() { return shell.emitted_names(); }
};

TEST(SettingsRefreshTask, FallsBackToTheProfilesOrganisationAndKeepsTheLastSettingsOnFailure) {
  TaskFixture f;
  f.sign_in(1, kOrgA, "Org A");
  f.env().active_org->set("not-a-uuid");
  // The profile refresh fails; the settings refresh of the same tick runs all the same.
  f.service().control("script", R"({"path":"/api/v1/users/user-1","status":500})");
  log::LogCapture logs;
  f.settings_tick();
  EXPECT_EQ(f.env().runtime_settings->get().idle_timeout_seconds, 900u);
  EXPECT_EQ(f.env().active_org->get(), "not-a-uuid") << "the periodic refresh does not choose the organisation";
  EXPECT_EQ(f.rows("SELECT org_id FROM tracking_settings_cache"), std::vector<std::string>{kOrgA});
  EXPECT_TRUE(logs.contains("[user] periodic profile refresh failed: "));
  EXPECT_TRUE(logs.contains(std::string("[settings] refreshing tracking settings for org ") + kOrgA));
  EXPECT_TRUE(logs.contains("[settings] screenshot interval: fixed 10min, amount: 3, legacy_interval: 10min, idle: "
                            "900s, app_tracking: true, screenshots: true, idle_detection: true"));

  f.service().control("script", json{{"path", std::string("/api/v1/organizations/") + kOrgA + "/members/settings/me"},
                                     {"status", 503}}
                                    .dump());
  f.env().runtime_settings->set(db::models::TrackingSettings{});
  logs.clear();
  f.settings_tick();
  EXPECT_EQ(f.env().runtime_settings->get().idle_timeout_seconds, 300u);
  EXPECT_TRUE(logs.contains("[settings] periodic refresh failed: Failed to fetch member settings/me: 503 Service "
                            "Unavailable \u2014 keeping last-known settings"));

  // Neither the active id nor the profile's is usable: nothing is asked, nothing logged.
  f.exec("UPDATE users SET org_id = NULL");
  const auto before = f.requests(std::string("/api/v1/organizations/") + kOrgA + "/members/settings/me");
  logs.clear();
  f.settings_tick();
  EXPECT_EQ(f.requests(std::string("/api/v1/organizations/") + kOrgA + "/members/settings/me"), before);
  EXPECT_TRUE(logs.messages("tembrel_lib").empty());
}

TEST(ProjectsRefreshTask, TheStartUpCheckRefreshesOnlyWhenAnActiveProjectLacksItsOrganisation) {
  TaskFixture f;
  f.sign_in(1);
  f.exec("INSERT INTO projects (user_id, remote_id, name, is_active, created_at, org_name) VALUES "
         "(1, 'named', 'Named', 1, 't', 'Org A'), (1, 'old', 'Old', 0, 't', NULL)");
  log::LogCapture logs;
  f.rt.run(projects_startup_check(f.task_env));
  EXPECT_EQ(f.requests("/api/v1/organizations"), 0u);
  EXPECT_TRUE(logs.messages("tembrel_lib").empty());

  f.exec("UPDATE projects SET is_active = 1 WHERE remote_id = 'old'");
  f.rt.run(projects_startup_check(f.task_env));
  EXPECT_EQ(f.requests("/api/v1/organizations"), 1u);
  EXPECT_TRUE(logs.contains("[projects] startup: projects missing org_name \u2014 refreshing"));
  EXPECT_EQ(f.emitted(), std::vector<std::string>{"projects-updated"});

  f.rt.run(projects_refresh_once(f.task_env));
  EXPECT_TRUE(logs.contains("[projects] refreshed 0 project(s) across 2 org(s)"));
  f.service().control("script", R"({"path":"/api/v1/organizations","status":500})");
  f.rt.run(projects_refresh_once(f.task_env));
  EXPECT_TRUE(logs.contains("[projects] refresh failed: Failed to fetch organizations: 500 Internal Server Error"));
  EXPECT_EQ(f.emitted(), (std::vector<std::string>{"projects-updated", "projects-updated"}));
}

TEST(Backfill, KeepsAStoredOrganisationTheServiceStillListsAndFillsInTheRest) {
  struct Case {
    std::string name;
    std::optional<std::string> org_id, org_name;
    std::string expected_row;  // org_id|org_name|member_id afterwards
    bool asks;
  };
  const std::string a(kOrgA), b(kOrgB);
  const std::vector<Case> cases = {
      {"complete profile", b, "Org B", b + "|Org B|member-0", false},
      {"listed id without a name stays", b, std::nullopt, b + "|Org B|m-b", true},
      {"id no longer listed", "dddddddd-dddd-4ddd-8ddd-dddddddddddd", std::nullopt, a + "|Org A|m-a", true},
      {"no organisation", std::nullopt, std::nullopt, a + "|Org A|m-a", true},
      {"invalid id", "nope", "Nope", a + "|Org A|m-a", true},
  };
  for (const auto& c : cases) {
    TaskFixture f;
    f.sign_in(1, c.org_id, c.org_name);
    log::LogCapture logs;
    backfill_org_member_id_now(f.task_env);
    EXPECT_EQ(f.rows("SELECT org_id, org_name, member_id FROM users WHERE id = 1"), std::vector<std::string>{c.expected_row})
        << c.name;
    EXPECT_EQ(f.requests("/api/v1/organizations"), c.asks ? 1u : 0u) << c.name;
    EXPECT_EQ(f.emitted(), c.asks ? std::vector<std::string>{"user-updated"} : std::vector<std::string>{}) << c.name;
    if (c.asks) {
      const std::string name = c.expected_row.substr(c.expected_row.find('|') + 1, 5);
      EXPECT_TRUE(logs.contains("[org] backfilled org_name=Some(\"" + name + "\") for existing user")) << c.name;
    }
  }
}

TEST(Backfill, AFailedMembershipLookupKeepsTheMemberIdAndAnInvalidFirstIdStopsIt) {
  TaskFixture f;
  f.sign_in(1);
  f.service().control("script", json{{"path", std::string("/api/v1/organizations/") + kOrgA + "/members/me"},
                                     {"status", 500}}
                                    .dump());
  log::LogCapture logs;
  backfill_org_member_id_now(f.task_env);
  EXPECT_EQ(f.rows("SELECT org_id, org_name, member_id FROM users WHERE id = 1"),
            std::vector<std::string>{std::string(kOrgA) + "|Org A|member-0"});
  EXPECT_TRUE(logs.contains("[org] member_id backfill failed: Failed to fetch member/me: 500 Internal Server Error"));
  EXPECT_TRUE(logs.contains("[org] backfilled org_name=Some(\"Org A\") for existing user"));
  EXPECT_EQ(f.emitted(), std::vector<std::string>{"user-updated"});

  f.exec("UPDATE users SET org_id = NULL, org_name = NULL");
  f.service().control("account", R"({"organizations":[{"id":"x","name":"X"}]})");
  backfill_org_member_id_now(f.task_env);
  EXPECT_TRUE(logs.contains("[org] backfill skipped invalid org_id='x'"));
  EXPECT_EQ(f.rows("SELECT IFNULL(org_id, 'NULL') FROM users WHERE id = 1"), std::vector<std::string>{"NULL"});
}

}  // namespace
}  // namespace tembrel::app
