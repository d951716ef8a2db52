// Choosing the settings organisation against the service stand-in: fresh settings, the cache
// when offline, the repair of a profile without an organisation, and the order of overlapping choices.
#include "app/commands/settings_org.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "app/testing/member_fixture.hpp"
#include "db/models/tracking_settings_cache.hpp"
#include "support/wait_for.hpp"
#include "util/log.hpp"

namespace tembrel::app::commands {
namespace {

using app::testing::kOrgA;
using app::testing::kOrgB;
using app::testing::MemberFixture;
using nlohmann::json;

constexpr const char* kOrgC = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";

std::string settings_path(const char* org) {
  return std::string("/api/v1/organizations/") + org + "/members/settings/me";
}

struct SettingsFixture : MemberFixture {
  SettingsFixture() {
    sign_in(1, kOrgA, "Org A");
    service().control("account", json{{"organizations", json::array({{{"id", kOrgA}, {"name", "Org A"}},
                                                                       {{"id", kOrgB}, {"name", "Org B"}}})},
                                      {"members", {{kOrgA, {{"id", "m-a"}, {"projects", json::array()}}},
                                                   {kOrgB, {{"id", "m-b"}, {"projects", json::array()}}}}},
                                      {"settings",
                                       {{kOrgA, {{"idleTimeoutSeconds", 900}}}, {kOrgB, {{"idleTimeoutSeconds", 1200}}}}}}
                                         .dump());
  }
  std::uint64_t idle() { return env().runtime_settings->get().idle_timeout_seconds; }
  std::optional<std::string> active() { return env().active_org->get(); }
  void go_offline() { env().api = api::ApiConfig{"http://127.0.0.1:9/api/v1"}; }
};

TEST(ApplyProjectSettings, TheActiveOrganisationIsNotFetchedAgain) {
  SettingsFixture f;
  f.env().active_org->set(kOrgA);
  EXPECT_EQ(*cmd_apply_project_settings(f.env(), std::string(kOrgA)), Json(nullptr));
  EXPECT_EQ(*cmd_apply_project_settings(f.env(), std::nullopt), Json(nullptr)) << "null means the profile's own";
  EXPECT_EQ(f.requests(settings_path(kOrgA)), 0u);

  // The same UUID in another form is another text: fetched, and made the active id as given.
  const std::string braced = std::string("{") + kOrgA + "}";
  f.service().control("account", json{{"settings", {{braced, {{"idleTimeoutSeconds", 600}}}}}}.dump());
  EXPECT_EQ(*cmd_apply_project_settings(f.env(), braced), Json(nullptr));
  EXPECT_EQ(f.idle(), 600u);
  EXPECT_EQ(f.active(), braced);
}

TEST(ApplyProjectSettings, AnArgumentThatIsNoUuidFallsBackToTheProfilesOrganisation) {
  SettingsFixture f;
  log::LogCapture logs;
  EXPECT_EQ(*cmd_apply_project_settings(f.env(), std::string("nope")), Json(nullptr));
  EXPECT_EQ(f.active(), kOrgA);
  EXPECT_EQ(f.idle(), 900u);
  EXPECT_TRUE(logs.contains(
      "[settings] ignoring invalid cmd_apply_project_settings.org_id='nope' while resolving organization settings"));
  EXPECT_TRUE(logs.contains(std::string("[settings] applied for org ") + kOrgA +
                            " \u2014 screenshot: fixed 10min, amount: 3, legacy_interval: 10min, idle: 900s, "
                            "app_tracking: true, screenshots: true, idle_detection: true"));
  EXPECT_EQ(f.rows("SELECT org_id FROM tracking_settings_cache WHERE user_id = 1"), std::vector<std::string>{kOrgA});
}

TEST(ApplyProjectSettings, OfflineTheCacheStandsInAndWithoutOneTheSwitchWaits) {
  SettingsFixture f;
  auto cached = db::models::TrackingSettings{};
  cached.idle_timeout_seconds = 1500;
  ASSERT_TRUE(db::models::save_tracking_settings_cache(f.pool(), *f.env().cells.held_releases, 1, kOrgB, cached,
                                                       *f.env().clock, false));
  f.go_offline();
  log::LogCapture logs;

  EXPECT_EQ(*cmd_apply_project_settings(f.env(), std::string(kOrgB)), Json(nullptr));
  EXPECT_EQ(f.active(), kOrgB);
  EXPECT_EQ(f.idle(), 1500u);
  EXPECT_TRUE(logs.contains(std::string("[settings] apply failed for org ") + kOrgB + ": "));
  EXPECT_TRUE(logs.contains(" \u2014 trying org cache"));

  EXPECT_EQ(*cmd_apply_project_settings(f.env(), std::string(kOrgC)), Json(nullptr));
  EXPECT_EQ(f.active(), kOrgB);
  EXPECT_EQ(f.idle(), 1500u);
  EXPECT_TRUE(logs.contains(std::string("[settings] no cache for org ") + kOrgC +
                            " \u2014 org switch deferred, retaining current settings"));

  // A refresh offline answers with the fetch's text and changes nothing.
  auto refreshed = cmd_refresh_settings(f.env());
  ASSERT_FALSE(refreshed);
  EXPECT_NE(refreshed.error().get<std::string>().find("error sending request"), std::string::npos)
      << refreshed.error().dump();
  EXPECT_EQ(f.active(), kOrgB);
}

TEST(ApplyProjectSettings, AFastChoiceMadeAfterASlowOneStaysInForce) {
  SettingsFixture f;
  f.service().control("script", json{{"path", settings_path(kOrgA)}, {"delay_ms", 1500},
                                     {"body", {{"idleTimeoutSeconds", 900}}}}
                                    .dump());
  std::thread slow([&] { (void)cmd_apply_project_settings(f.env(), std::string(kOrgA)); });
  EXPECT_TRUE(tembrel::testing::wait_for([&] { return f.requests(settings_path(kOrgA)) > 0; }))
      << "the slow fetch never reached the service";
  log::LogCapture logs;
  EXPECT_EQ(*cmd_apply_project_settings(f.env(), std::string(kOrgB)), Json(nullptr));
  slow.join();
  EXPECT_EQ(f.active(), kOrgB);
  EXPECT_EQ(f.idle(), 1200u);
  EXPECT_TRUE(logs.contains(std::string("[settings] org ") + kOrgA + " is no longer the chosen one"));
  // What the slow fetch brought is still cached for its organisation.
  EXPECT_EQ(f.rows("SELECT org_id FROM tracking_settings_cache WHERE user_id = 1 ORDER BY org_id"),
            (std::vector<std::string>{kOrgA, kOrgB}));

  // A refresh that began for B does not win over a choice of A made while it waited.
  f.service().control("script", json{{"path", settings_path(kOrgB)}, {"delay_ms", 1500},
                                     {"body", {{"idleTimeoutSeconds", 1300}}}}
                                    .dump());
  const auto before = f.requests(settings_path(kOrgB));
  std::thread refresh([&] { (void)cmd_refresh_settings(f.env()); });
  EXPECT_TRUE(tembrel::testing::wait_for([&] { return f.requests(settings_path(kOrgB)) != before; }))
      << "the refresh's fetch never reached the service";
  EXPECT_EQ(*cmd_apply_project_settings(f.env(), std::string(kOrgA)), Json(nullptr));
  refresh.join();
  EXPECT_EQ(f.active(), kOrgA);
  EXPECT_EQ(f.idle(), 900u);
}

TEST(RefreshSettings, AProfileWithoutOrganisationIsRepairedFromTheFirstListed) {
  SettingsFixture f;
  f.exec("UPDATE users SET org_id = NULL, org_name = NULL, member_id = NULL");
  log::LogCapture logs;
  EXPECT_EQ(*cmd_refresh_settings(f.env()), Json(nullptr));
  EXPECT_EQ(f.active(), kOrgA);
  EXPECT_EQ(f.idle(), 900u);
  EXPECT_EQ(f.rows("SELECT org_id, org_name, member_id FROM users WHERE id = 1"),
            std::vector<std::string>{std::string(kOrgA) + "|Org A|m-a"});
  EXPECT_TRUE(logs.contains(std::string("[settings] repaired primary org_id for user user-1: ") + kOrgA));
  EXPECT_TRUE(logs.contains(std::string("[settings] refreshed for org ") + kOrgA +
                            " \u2014 screenshot: fixed 10min, amount: 3, legacy_interval: 10min, idle: 900s"));

  // The next refresh starts from the active id, whatever the profile says.
  f.env().active_org->set(kOrgB);
  EXPECT_EQ(*cmd_refresh_settings(f.env()), Json(nullptr));
  EXPECT_EQ(f.idle(), 1200u);

  // Nothing to choose: no active id, no profile organisation, and the service lists none.
  f.env().active_org->set(std::nullopt);
  f.exec("UPDATE users SET org_id = NULL");
  f.service().control("account", R"({"organizations":[]})");
  logs.clear();
  EXPECT_EQ(*cmd_refresh_settings(f.env()), Json(nullptr));
  EXPECT_EQ(f.active(), std::nullopt);
  EXPECT_EQ(logs.messages("tembrel_lib::app::commands"),
            std::vector<std::string>{"[settings] cannot repair org_id: server returned no organizations"});
}

TEST(RefreshSettings, NeedsASignedInMember) {
  SettingsFixture f;
  f.exec("UPDATE users SET is_active = 0");
  EXPECT_EQ(cmd_refresh_settings(f.env()).error(), Json("not logged in"));
  EXPECT_EQ(cmd_apply_project_settings(f.env(), std::string(kOrgA)).error(), Json("not logged in"));
}

}  // namespace
}  // namespace tembrel::app::commands
