// The account calls against the service stand-in, including answers it is scripted to give.
#include "api/auth/endpoints.hpp"

#include <gtest/gtest.h>

#include "support/dev_service.hpp"

namespace tembrel::api::auth {
namespace {

constexpr const char* kOrg = "123e4567-e89b-12d3-a456-426614174000";

TEST(AccountEndpointsAgainstTheStandIn, ReadsAndFailures) {
  testing::DevService service;
  ApiConfig config{service.api_base()};

  // Without a valid token every read is refused in the service's own words.
  auto refused = fetch_remote_user(config, "nope", "user-1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(fmt_api_error(refused.error()), "401 UNAUTHORIZED");
  EXPECT_EQ(fetch_organizations(config, "nope").error(), "Failed to fetch organizations: 401 Unauthorized");
  auto bad_refresh = refresh_access_token(config, "unknown");
  ASSERT_FALSE(bad_refresh);
  EXPECT_EQ(fmt_api_error(bad_refresh.error()), "401 INVALID_REFRESH_TOKEN");
  auto bad_code = exchange_desktop_code(config, "0000", "verifier");
  ASSERT_FALSE(bad_code);
  EXPECT_EQ(fmt_api_error(bad_code.error()), "400 INVALID_CODE");

  // Scripted answers: a malformed body is a decoding failure, a status without body its number.
  service.control("script", R"({"method":"GET","path":"/api/v1/organizations","status":200,"raw":"[{\"id\":\"o\"","count":1})");
  EXPECT_EQ(fetch_organizations(config, "any").error(),
            "error decoding response body for url (" + service.api_base() + "/organizations)");
  service.control("script", fmt::format(R"({{"method":"GET","path":"/api/v1/organizations/{}/members/settings/me",)"
                                        R"("status":422,"raw":"","count":1}})",
                                        kOrg));
  EXPECT_EQ(fetch_effective_settings(config, "any", kOrg).error(),
            "Failed to fetch member settings/me: 422 Unprocessable Entity");
  service.control("script", R"({"method":"POST","path":"/api/v1/auth/logout","status":503,"body":{"error":{"code":"MAINTENANCE"}},"count":1})");
  EXPECT_EQ(fmt_api_error(revoke_session(config, "a", "r").error()), "503 MAINTENANCE");
}

}  // namespace
}  // namespace tembrel::api::auth
