#include "api/auth/endpoints.hpp"

#include <gtest/gtest.h>

#include "api/testing/fake_service.hpp"
#include "util/log.hpp"

namespace tembrel::api::auth {
namespace {

using testing::FakeReply;
using testing::FakeService;
namespace m = db::models;

constexpr const char* kOrg = "123e4567-e89b-12d3-a456-426614174000";

struct Served {
  FakeService service;
  ApiConfig config() const { return ApiConfig{service.api_base()}; }
  std::string decode_text() const {
    return "error decoding response body for url (" + service.origin() + service.requests().back().target + ")";
  }
};

TEST(RemoteUserDecoding, RequiredAndOptionalMembers) {
  struct Case {
    std::string body;
    bool decodes;
  };
  const Case cases[] = {
      {R"({"id":"u1","email":"a@b","role":"USER"})", true},
      {R"({"id":"u1","email":"a@b","role":"USER","name":null,"firstName":null,"lastName":null,"avatar":null,"createdAt":null})", true},
      {R"({"id":"u1","email":"a@b","role":"USER","extra":{"deep":[1,2]}})", true},
      {R"({"id":"u1","email":"a@b"})", false},
      {R"({"id":"u1","email":"a@b","role":null})", false},
      {R"({"id":1,"email":"a@b","role":"USER"})", false},
      {R"({"id":"u1","email":"a@b","role":"USER","name":5})", false},
      {R"({"id":"u1","id":"u2","email":"a@b","role":"USER"})", false},
      {R"({"id":"u1","email":"a@b","role":"USER"} x)", false},
      {std::string("{\"id\":\"u1\",\"email\":\"a@b\",\"role\":\"USER\"}\0x", 41), false},
      {"\xEF\xBB\xBF{\"id\":\"u1\",\"email\":\"a@b\",\"role\":\"USER\"}", false},
      {R"([])", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::json::parse_as<RemoteUser>(c.body).has_value(), c.decodes) << c.body;
  }
}

TEST(FetchRemoteUser, SendsBearerToEncodedUserPathAndMapsAnswers) {
  Served s;
  s.service.reply_always({200, R"({"id":"u/1","email":"a@b","role":"ADMIN","name":"Ann","avatar":null})"});
  auto user = fetch_remote_user(s.config(), "acc", "u/1");
  ASSERT_TRUE(user) << fmt_api_error(user.error());
  EXPECT_EQ(user->id, "u/1");
  EXPECT_EQ(user->name, "Ann");
  EXPECT_EQ(user->avatar, std::nullopt);
  auto req = s.service.requests().at(0);
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.target, "/api/v1/users/u%2F1");
  EXPECT_EQ(req.headers.at("authorization"), "Bearer acc");

  struct Case {
    FakeReply reply;
    std::string text;  // empty: the decoding text
  };
  const Case cases[] = {
      {{401, R"({"code":"TOKEN_EXPIRED"})"}, "401 TOKEN_EXPIRED"},
      {{403, "forbidden"}, "403"},
      {{500, ""}, "500"},
      {{200, ""}, ""},
      {{204, ""}, ""},
      {{200, R"({"id":"u1","email":"a@b"})"}, ""},
  };
  for (const auto& c : cases) {
    s.service.reply_always(c.reply);
    auto r = fetch_remote_user(s.config(), "acc", "u1");
    ASSERT_FALSE(r) << c.reply.status;
    EXPECT_EQ(fmt_api_error(r.error()), c.text.empty() ? s.decode_text() : c.text) << c.reply.body;
    EXPECT_EQ(r.error().is_transport(), c.text.empty());
  }
}

TEST(RefreshAccessToken, SnakeCaseAnswerCamelCaseRequestNoBearer) {
  Served s;
  s.service.reply_always({200, R"({"access_token":"a2","refresh_token":"r2","expires_in":3600})"});
  auto r = refresh_access_token(s.config(), "");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->access_token, "a2");
  EXPECT_EQ(r->expires_in, 3600u);
  EXPECT_EQ(r->refresh_token_expires_in, std::nullopt);
  auto req = s.service.requests().at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/api/v1/auth/refresh");
  EXPECT_EQ(req.body, R"({"refreshToken":""})");
  EXPECT_FALSE(req.headers.contains("authorization"));
  EXPECT_EQ(req.headers.at("x-client-type"), "DESKTOP");

  const char* undecodable[] = {
      R"({"access_token":"a2"})",
      R"({"access_token":"a2","refresh_token":"r2","expires_in":-1})",
      R"({"access_token":"a2","refresh_token":"r2","expires_in":1.5})",
      R"({"access_token":"a2","refresh_token":"r2","expires_in":"60"})",
      R"({"access_token":"a2","refresh_token":5})",
  };
  for (const char* body : undecodable) {
    s.service.reply_always({200, body});
    auto bad = refresh_access_token(s.config(), "r");
    ASSERT_FALSE(bad) << body;
    EXPECT_TRUE(bad.error().is_transport()) << body;
  }
  s.service.reply_always({200, R"({"access_token":"a","refresh_token":"r","expires_in":null,"refresh_token_expires_in":7})"});
  auto nulls = refresh_access_token(s.config(), "r");
  ASSERT_TRUE(nulls);
  EXPECT_EQ(nulls->expires_in, std::nullopt);
  EXPECT_EQ(nulls->refresh_token_expires_in, 7u);
}

TEST(ExchangeAndRevoke, BodiesInOrderAndStatusOnlySuccess) {
  Served s;
  s.service.reply_always({200, R"({"access_token":"a","refresh_token":"r","user":{"id":"u","email":"e","role":"USER"}})"});
  auto login = exchange_desktop_code(s.config(), "c0de", "verif");
  ASSERT_TRUE(login);
  EXPECT_EQ(login->user.id, "u");
  auto req = s.service.requests().at(0);
  EXPECT_EQ(req.target, "/api/v1/auth/desktop/token");
  EXPECT_EQ(req.body, R"({"code":"c0de","codeVerifier":"verif"})");
  EXPECT_FALSE(req.headers.contains("authorization"));

  s.service.reply_always({200, R"({"access_token":"a","refresh_token":"r"})"});
  auto no_user = exchange_desktop_code(s.config(), "c", "v");
  ASSERT_FALSE(no_user);
  EXPECT_TRUE(no_user.error().is_transport());

  s.service.reply_always({204, "not json at all"});
  EXPECT_TRUE(revoke_session(s.config(), "", "r"));
  auto rv = s.service.requests().back();
  EXPECT_EQ(rv.target, "/api/v1/auth/logout");
  EXPECT_EQ(rv.headers.at("authorization"), "Bearer ");
  EXPECT_EQ(rv.body, R"({"refreshToken":"r"})");
  s.service.reply_always({401, R"({"error":{"code":"REVOKED"}})"});
  auto refused = revoke_session(s.config(), "a", "r");
  ASSERT_FALSE(refused);
  EXPECT_EQ(fmt_api_error(refused.error()), "401 REVOKED");
}

TEST(Organizations, ListsAndStatusTexts) {
  Served s;
  s.service.reply_always({200, R"([{"id":"o1","name":"One","x":1},{"id":"o2","name":"Two"}])"});
  auto orgs = fetch_organizations(s.config(), "acc");
  ASSERT_TRUE(orgs);
  EXPECT_EQ(*orgs, (std::vector<RemoteOrganization>{{"o1", "One"}, {"o2", "Two"}}));

  struct Case {
    FakeReply reply;
    std::string text;  // empty: decoding text
    bool ok = false;
  };
  const Case cases[] = {
      {{200, "[]"}, "", true},
      {{200, R"({"items":[]})"}, ""},
      {{200, R"([{"id":"o1"}])"}, ""},
      {{403, R"({"code":"NOPE"})", "Whatever"}, "Failed to fetch organizations: 403 Forbidden"},
      {{499, ""}, "Failed to fetch organizations: 499 <unknown status code>"},
      {{500, R"({"code":"BOOM"})"}, "Failed to fetch organizations: 500 Internal Server Error"},
  };
  for (const auto& c : cases) {
    s.service.reply_always(c.reply);
    auto r = fetch_organizations(s.config(), "acc");
    EXPECT_EQ(r.has_value(), c.ok) << c.reply.body;
    if (!r) {
      EXPECT_EQ(r.error(), c.text.empty() ? s.decode_text() : c.text) << c.reply.body;
    }
  }
}

TEST(MemberMe, ProjectsDefaultedOnlyWhenAbsentAndIdsChecked) {
  Served s;
  struct Case {
    const char* body;
    bool ok;
    size_t projects;
  };
  const Case cases[] = {
      {R"({"id":"m1"})", true, 0},
      {R"({"id":"m1","projects":[{"id":"p","name":"P"},{"id":"q","name":"Q","status":null}]})", true, 2},
      {R"({"id":"m1","projects":null})", false, 0},
      {R"({"id":"m1","projects":[{"id":"p"}]})", false, 0},
      {R"({"projects":[]})", false, 0},
  };
  for (const auto& c : cases) {
    s.service.reply_always({200, c.body});
    auto r = fetch_member_me(s.config(), "acc", kOrg);
    ASSERT_EQ(r.has_value(), c.ok) << c.body;
    if (r) {
      EXPECT_EQ(r->projects.size(), c.projects);
    }
  }
  EXPECT_EQ(s.service.requests().back().target, std::string("/api/v1/organizations/") + kOrg + "/members/me");

  s.service.reply_always({404, ""});
  EXPECT_EQ(fetch_member_me(s.config(), "acc", kOrg).error(), "Failed to fetch member/me: 404 Not Found");

  const size_t before = s.service.requests().size();
  auto refused = fetch_member_me(s.config(), "acc", "abc");
  EXPECT_EQ(refused.error(), "Refusing to call /organizations/{orgId}/members/me with invalid organization id 'abc'");
  EXPECT_EQ(s.service.requests().size(), before);
}

std::optional<m::TrackingSettings> convert(const char* body) {
  auto remote = util::json::parse_as<RemoteEffectiveTrackingSettings>(body);
  if (!remote) return std::nullopt;
  return convert_effective_settings(*remote);
}

TEST(EffectiveSettings, ConversionTable) {
  const m::TrackingSettings d{};  // the defaults
  using Edit = std::function<void(m::TrackingSettings&)>;
  struct Case {
    const char* body;
    Edit expect;
  };
  const Case cases[] = {
      {"{}", [](auto&) {}},
      {R"({"screenshotIntervalMinutes":0})", [](auto& s) { s.screenshot_interval_minutes = 1; }},
      {R"({"screenshotIntervalMinutes":1})", [](auto& s) { s.screenshot_interval_minutes = 1; }},
      {R"({"screenshotIntervalMinutes":100000})", [](auto& s) { s.screenshot_interval_minutes = 100000; }},
      {R"({"idleTimeoutSeconds":0})", [](auto& s) { s.idle_timeout_seconds = 60; }},
      {R"({"idleTimeoutSeconds":59})", [](auto& s) { s.idle_timeout_seconds = 60; }},
      {R"({"idleTimeoutSeconds":60})", [](auto& s) { s.idle_timeout_seconds = 60; }},
      {R"({"idleTimeoutSeconds":61})", [](auto& s) { s.idle_timeout_seconds = 61; }},
      {R"({"amountOfScreenshotsPerInterval":0})", [](auto& s) { s.amount_of_screenshots_per_interval = 0; }},
      {R"({"amountOfScreenshotsPerInterval":null})", [](auto&) {}},
      {R"({"appTrackingEnabled":null,"tracking":null})", [](auto&) {}},
      {R"({"tracking":{"idleDetection":false}})", [](auto& s) { s.idle_detection_enabled = false; }},
      {R"({"tracking":{"idleDetection":false,"appTracking":false},"appTrackingEnabled":true})",
       [](auto& s) { s.idle_detection_enabled = false; }},
      {R"({"tracking":{"appTracking":true},"appTrackingEnabled":false})", [](auto& s) { s.app_tracking_enabled = false; }},
      {R"({"screenshotsEnabled":null,"tracking":{"screenshots":false}})", [](auto& s) { s.screenshots_enabled = false; }},
      {R"({"fullUrlTrackingEnabled":null})", [](auto&) {}},
      {R"({"fullUrlTrackingEnabled":true,"requireNotes":true,"locationTrackingEnabled":true})",
       [](auto& s) { s.full_url_tracking_enabled = s.require_notes = s.location_tracking_enabled = true; }},
      {R"({"keepIdleTime":"NEVER"})", [](auto& s) { s.keep_idle_mode = m::KeepIdleMode::NEVER; }},
      {R"({"allowedApps":"ALL"})", [](auto&) {}},
      {R"({"allowedApps":"desktop_only"})", [](auto&) {}},
      {R"({"allowedApps":"ANYTHING"})", [](auto&) {}},
      {R"({"policy":{"allowedApps":"MOBILE_ONLY"}})", [](auto&) {}},
      {R"({"policy":{"allowedApps":"MOBILE_ONLY"},"allowedApps":"DESKTOP_ONLY"})",
       [](auto& s) { s.policy.allowedApps = m::AllowedApps::DESKTOP_ONLY; }},
      {R"({"allowedApps":"MOBILE_ONLY"})", [](auto& s) { s.policy.allowedApps = m::AllowedApps::MOBILE_ONLY; }},
      {R"({"policy":{"weekStartsOn":9}})", [](auto& s) { s.policy.weekStartsOn = 9; }},
      {R"({"policy":{"dailyLimitHours":7.5,"weeklyLimitHours":8,"canTrackTime":false}})",
       [](auto& s) {
         s.policy.dailyLimitHours = 7.5;
         s.policy.weeklyLimitHours = 8.0;
         s.policy.canTrackTime = false;
       }},
      {R"({"policy":{"dailyLimitHours":null,"disabledTrackingDays":["SUNDAY","odd"]}})",
       [](auto& s) { s.policy.disabledTrackingDays = {"SUNDAY", "odd"}; }},
  };
  for (const auto& c : cases) {
    auto got = convert(c.body);
    ASSERT_TRUE(got) << c.body;
    m::TrackingSettings want = d;
    c.expect(want);
    EXPECT_EQ(*got, want) << c.body;
  }
  const char* undecodable[] = {
      R"({"screenshotIntervalMinutes":null})",
      R"({"screenshotIntervalMinutes":-1})",
      R"({"idleTimeoutSeconds":1.5})",
      R"({"requireNotes":null})",
      R"({"locationTrackingEnabled":null})",
      R"({"policy":null})",
      R"({"allowedApps":null})",
      R"({"keepIdleTime":"prompt"})",
      R"({"keepIdleTime":null})",
      R"({"tracking":{"screenshots":null}})",
      R"({"policy":{"weekStartsOn":256}})",
      R"({"policy":{"weekStartsOn":-1}})",
      R"({"policy":{"canTrackTime":null}})",
      R"({"policy":{"disabledTrackingDays":null}})",
      R"({"policy":{"allowedApps":5}})",
      R"({"requireNotes":true,"requireNotes":false})",
      R"({} {})",
      R"([])",
  };
  for (const char* body : undecodable) EXPECT_FALSE(convert(body)) << body;
}

TEST(EffectiveSettings, FetchLogsAndFailsWithTheirTexts) {
  Served s;
  log::LogCapture logs;
  s.service.reply_always({200, R"({"idleTimeoutSeconds":120})"});
  auto ok = fetch_effective_settings(s.config(), "acc", kOrg);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->idle_timeout_seconds, 120u);
  EXPECT_EQ(s.service.requests().back().target, std::string("/api/v1/organizations/") + kOrg + "/members/settings/me");
  EXPECT_TRUE(logs.contains("[settings] loaded effective settings from /members/settings/me"));

  s.service.reply_always({404, R"({"code":"X"})"});
  EXPECT_EQ(fetch_effective_settings(s.config(), "acc", kOrg).error(),
            "Failed to fetch member settings/me: 404 Not Found");
  auto refused = fetch_effective_settings(s.config(), "acc", "abc");
  const std::string refusal =
      "Refusing to call /organizations/{orgId}/members/settings/me with invalid organization id 'abc'";
  EXPECT_EQ(refused.error(), refusal);
  EXPECT_TRUE(logs.contains("[settings] fetch failed: " + refusal));
  s.service.reply_always({200, R"({"policy":null})"});
  EXPECT_EQ(fetch_effective_settings(s.config(), "acc", kOrg).error(), s.decode_text());
}

}  // namespace
}  // namespace tembrel::api::auth
