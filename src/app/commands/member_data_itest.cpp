// The member's local data as the interface reads it: the project list, today's totals and the
// per-user preferences, over a real store.
#include "app/commands/member_data.hpp"

#include <gtest/gtest.h>

#include "app/testing/member_fixture.hpp"
#include "util/log.hpp"
#include "util/testing/scoped_local_zone.hpp"
#include "util/time_text.hpp"

namespace tembrel::app::commands {
namespace {

using app::testing::MemberFixture;
using tembrel::testing::SlotRow;
using tembrel::testing::SyncState;

TEST(ProjectList, ActiveRowsOfTheProfileByOrganisationThenName) {
  MemberFixture f;
  EXPECT_EQ(*cmd_get_projects(f.env()), Json::array()) << "nobody signed in";
  f.sign_in(1);
  f.exec("INSERT INTO users (id, remote_id, email, name, access_token, refresh_token, created_at, is_active) "
         "VALUES (2, 'other', 'o@example.com', 'Other', '', '', 't', 0)");
  f.exec("INSERT INTO projects (user_id, remote_id, name, is_active, created_at, org_id, org_name) VALUES "
         "(1, 'a2', 'Zeta', 1, 't1', 'o-a', 'alpha'),"
         "(1, 'b1', 'Build', 1, 't2', 'o-b', 'Beta'),"
         "(1, 'n1', 'Loose \"quoted\"', 1, 't3', NULL, NULL),"
         "(1, 'a1', 'Apps', 1, 't4', 'o-a', 'alpha'),"
         "(1, 'x1', 'Gone', 0, 't5', 'o-a', 'alpha'),"
         "(2, 'y1', 'Theirs', 1, 't6', 'o-a', 'alpha')");
  auto answer = cmd_get_projects(f.env());
  ASSERT_TRUE(answer) << answer.error().dump();
  std::vector<std::string> ids;
  for (const auto& p : *answer) ids.push_back(p["remote_id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"n1", "b1", "a1", "a2"}));
  EXPECT_EQ((*answer)[0].dump(),
            R"({"id":3,"user_id":1,"remote_id":"n1","name":"Loose \"quoted\"","is_active":1,"created_at":"t3",)"
            R"("org_id":null,"org_name":null})");
  EXPECT_TRUE((*answer)[1]["is_active"].is_number_integer());
}

TEST(ProjectList, ARowThatDoesNotReadIsTheDatabaseErrorsText) {
  MemberFixture f;
  f.sign_in(1);
  f.exec("INSERT INTO projects (user_id, remote_id, name, is_active, created_at) VALUES (1, 'p', 'P', 1, 't')");
  f.exec("UPDATE projects SET created_at = X'41'");  // a blob where text belongs
  auto answer = cmd_get_projects(f.env());
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().get<std::string>().find("created_at"), std::string::npos) << answer.error().dump();
}

// Slots of one morning under a fixed zone; which of them count toward today.
struct TotalsFixture : MemberFixture {
  TotalsFixture() {
    sign_in(1);
    exec("INSERT INTO users (id, remote_id, email, name, access_token, refresh_token, created_at, is_active) "
         "VALUES (2, 'other', 'o@example.com', 'Other', '', '', 't', 0)");
    const auto slot = [](const char* project, std::int64_t secs) {
      return SlotRow{}.project_id(project).profile_id(1).started_at("x").duration_secs(secs).started_at_local_date(
          "2024-03-05");
    };
    using enum SyncState;
    for (const auto& row : {
             slot("p1", 100).synced(Pending),
             slot("p1", 200).synced(Synced),
             slot("p2", 300).synced(Stub),  // the open row of the running timer
             slot("p2", 400).synced(Held),
             slot("p1", 800).synced(Discarded),
             slot("p1", 1600).is_break(1).time_type("BREAK"),
             slot("p1", 3200).profile_id(2),  // another profile
             // Started at 23:50 the evening before and ran past midnight: all of it is yesterday's.
             slot("p3", 1200).started_at("2024-03-05T04:50:00Z").started_at_local_date("2024-03-04"),
         })
      store().insert(row);
  }
};

TEST(TodaysTotals, CountTheSameSlotsInTotalAndPerProject) {
  TotalsFixture f;
  struct Case {
    const char* zone;
    const char* utc_now;
    std::int64_t total;
    Json by_project;
  };
  const std::vector<Case> cases = {
      // 06:30 in New York on the 5th.
      {"America/New_York", "2024-03-05T11:30:00Z", 1000, Json{{"p1", 300}, {"p2", 700}}},
      // 00:10 in New York on the 5th: only just today, and yesterday's late slot stays yesterday's.
      {"America/New_York", "2024-03-05T05:10:00Z", 1000, Json{{"p1", 300}, {"p2", 700}}},
      // The same instant is still the 4th in Los Angeles: the zone of the call decides the day.
      {"America/Los_Angeles", "2024-03-05T05:10:00Z", 1200, Json{{"p3", 1200}}},
      {"America/New_York", "2024-03-06T12:00:00Z", 0, Json::object()},
  };
  for (const auto& c : cases) {
    util::ScopedLocalZone zone(c.zone);
    f.clock().set_utc(*util::parse_rfc3339(c.utc_now));
    const auto total = cmd_get_today_secs(f.env());
    const auto by_project = cmd_get_today_secs_by_project(f.env());
    ASSERT_TRUE(total && by_project);
    EXPECT_EQ(*total, c.total) << c.zone << " " << c.utc_now;
    EXPECT_EQ(*by_project, c.by_project) << c.zone << " " << c.utc_now;
    std::int64_t sum = 0;
    for (const auto& [_, secs] : by_project->items()) sum += secs.get<std::int64_t>();
    EXPECT_EQ(sum, total->get<std::int64_t>());
  }
}

TEST(TodaysTotals, WithoutAProfileOrAReadableStoreTheyAreEmpty) {
  TotalsFixture f;
  util::ScopedLocalZone zone("America/New_York");
  f.clock().set_utc(*util::parse_rfc3339("2024-03-05T11:30:00Z"));
  f.exec("UPDATE users SET is_active = 0");
  EXPECT_EQ(*cmd_get_today_secs(f.env()), 0);
  EXPECT_EQ(*cmd_get_today_secs_by_project(f.env()), Json::object());

  f.exec("UPDATE users SET is_active = 1 WHERE id = 1");
  f.exec("ALTER TABLE time_slots RENAME TO time_slots_away");
  log::LogCapture logs;
  EXPECT_EQ(*cmd_get_today_secs(f.env()), 0);
  EXPECT_EQ(*cmd_get_today_secs_by_project(f.env()), Json::object());
  const auto warnings = logs.messages("tembrel_lib::timer::actor");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("[timer] today by project could not be read: ")) << warnings[0];
}

TEST(Preferences, OneValuePerProfileAndKey) {
  MemberFixture f;
  EXPECT_EQ(*cmd_get_preference(f.env(), "last_project_id"), Json(nullptr));
  EXPECT_EQ(cmd_set_preference(f.env(), "last_project_id", "p1").error(), Json("not logged in"));

  f.sign_in(1);
  EXPECT_EQ(*cmd_get_preference(f.env(), "last_project_id"), Json(nullptr));
  ASSERT_TRUE(cmd_set_preference(f.env(), "last_project_id", "p1"));
  ASSERT_TRUE(cmd_set_preference(f.env(), "last_project_id", "p2"));
  ASSERT_TRUE(cmd_set_preference(f.env(), "", ""));
  EXPECT_EQ(*cmd_get_preference(f.env(), "last_project_id"), Json("p2"));
  EXPECT_EQ(*cmd_get_preference(f.env(), ""), Json(""));
  EXPECT_EQ(f.rows("SELECT user_id, key, value FROM preferences ORDER BY key"),
            (std::vector<std::string>{"1||", "1|last_project_id|p2"}));

  // Another account signs in on this machine: it reads its own values, and the first one's return with it.
  f.sign_in(2, std::nullopt, std::nullopt, "user-2");
  EXPECT_EQ(*cmd_get_preference(f.env(), "last_project_id"), Json(nullptr));
  ASSERT_TRUE(cmd_set_preference(f.env(), "last_project_id", "q"));
  f.exec("UPDATE users SET is_active = (id = 1)");
  EXPECT_EQ(*cmd_get_preference(f.env(), "last_project_id"), Json("p2"));
}

// The member's own local data needs who is signed in, not the tokens: a keyring that holds them
// back leaves the projects, the totals, the unsent time the sign-out asks about and the
// preferences as they were.
TEST(MemberData, AKeyringThatHoldsTheTokensBackLeavesTheMembersLocalData) {
  MemberFixture f;
  f.sign_in(1);
  f.exec("INSERT INTO projects (user_id, remote_id, name, is_active, created_at) VALUES (1, 'p1', 'One', 1, 't')");
  f.store().insert(SlotRow{}.project_id("p1").profile_id(1).started_at("x").duration_secs(300).synced(SyncState::Pending));
  ASSERT_TRUE(cmd_set_preference(f.env(), "last_project_id", "p1"));
  f.store().protection().set_state(platform::KeyringState::locked, "the login keyring is locked");
  auto projects = cmd_get_projects(f.env());
  ASSERT_TRUE(projects) << projects.error().dump();
  ASSERT_EQ(projects->size(), 1u);
  EXPECT_EQ((*projects)[0]["remote_id"], "p1");
  auto unsent = cmd_get_unsent_secs(f.env());
  ASSERT_TRUE(unsent) << unsent.error().dump();
  EXPECT_EQ(*unsent, 300);
  EXPECT_EQ(*cmd_get_preference(f.env(), "last_project_id"), Json("p1"));
  EXPECT_TRUE(cmd_set_preference(f.env(), "last_project_id", "p1"));
}

}  // namespace
}  // namespace tembrel::app::commands
