#include "api/error.hpp"

#include <gtest/gtest.h>

namespace tembrel::api {
namespace {

TEST(ApiErrorFromResponse, ReadsTheServiceCodeByTheErrorBodyRules) {
  struct Case {
    const char* body;
    std::optional<std::string> code;
  };
  const Case cases[] = {
      {R"({"code":"TOKEN_EXPIRED","message":"x","retryable":false})", "TOKEN_EXPIRED"},
      {R"({"code":"TOKEN_EXPIRED"})", "TOKEN_EXPIRED"},
      {R"({"error":{"code":"NESTED"}})", "NESTED"},
      {R"({"code":"TOP","error":{"code":"NESTED"}})", "TOP"},
      {R"({"code":null})", std::nullopt},
      {R"({"code":5})", std::nullopt},
      {R"({"message":"no code"})", std::nullopt},
      {R"({"code":"C","message":5})", std::nullopt},
      {R"({"code":"C","retryable":"yes"})", std::nullopt},
      {R"({"code":"C","message":5,"error":{"code":"NESTED"}})", "NESTED"},
      {R"({"code":""})", std::nullopt},
      {R"({"code":"C"} trailing)", std::nullopt},
      {R"({"code":"C"} )", "C"},
      {R"({"code":"A","code":"B"})", std::nullopt},
      {"<html><body>Bad gateway</body></html>", std::nullopt},
      {"", std::nullopt},
      {R"({"error":{"code":7}})", std::nullopt},
      {R"({"error":"CODE"})", std::nullopt},
      {R"(["code"])", std::nullopt},
  };
  for (const auto& c : cases) {
    auto e = api_error_from_response(401, c.body);
    ASSERT_TRUE(e.is_http()) << c.body;
    EXPECT_EQ(std::get<ApiErrorHttp>(e.value).code, c.code) << c.body;
    EXPECT_EQ(e.status(), 401);
  }
}

TEST(ApiErrorText, ShowsStatusAndCodeOrTheTransportText) {
  EXPECT_EQ(fmt_api_error(api_error_from_response(401, R"({"code":"TOKEN_EXPIRED"})")), "401 TOKEN_EXPIRED");
  EXPECT_EQ(fmt_api_error(api_error_from_response(500, R"({"code":""})")), "500");
  EXPECT_EQ(fmt_api_error(ApiError::http(404)), "404");
  EXPECT_EQ(fmt_api_error(ApiError::http(404, "")), "404");
  EXPECT_EQ(fmt_api_error(ApiError::transport("error sending request for url (https://x/)")),
            "error sending request for url (https://x/)");
  EXPECT_EQ(api_error_to_string(ApiError::http(409, "DUP")), "409 DUP");
  EXPECT_EQ(fmt::format("{}", ApiError::http(403, "NO")), "403 NO");
}

TEST(SuccessStatus, OnlyTwoHundredToTwoNinetyNine) {
  for (std::uint16_t s : {200, 204, 299}) EXPECT_TRUE(is_success_status(s)) << s;
  for (std::uint16_t s : {0, 100, 199, 300, 401, 500, 65535}) EXPECT_FALSE(is_success_status(s)) << s;
}

TEST(ReasonPhrase, RegisteredPhrasesAndTheUnknownStandIn) {
  EXPECT_EQ(status_with_reason(404), "404 Not Found");
  EXPECT_EQ(status_with_reason(403), "403 Forbidden");
  EXPECT_EQ(status_with_reason(422), "422 Unprocessable Entity");
  EXPECT_EQ(status_with_reason(500), "500 Internal Server Error");
  EXPECT_EQ(status_with_reason(429), "429 Too Many Requests");
  EXPECT_EQ(status_with_reason(499), "499 <unknown status code>");
  EXPECT_EQ(status_with_reason(600), "600 <unknown status code>");
}

TEST(CheckOrgId, AcceptsTheFourUuidFormsAndQuotesRefusedIds) {
  const char* accepted[] = {
      "123e4567-e89b-12d3-a456-426614174000",
      "123E4567-E89B-12D3-A456-426614174000",
      "123e4567e89b12d3a456426614174000",
      "{123e4567-e89b-12d3-a456-426614174000}",
      "urn:uuid:123e4567-e89b-12d3-a456-426614174000",
  };
  for (const char* id : accepted) EXPECT_EQ(check_org_id("/organizations/{orgId}/members/me", id), std::nullopt) << id;
  const char* refused[] = {
      "",
      "abc",
      "123e4567-e89b-12d3-a456-42661417400",
      "123e4567-e89b-12d3-a456-42661417400g",
      "123e4567e89b12d3a45642661417400",
      "{123e4567-e89b-12d3-a456-426614174000",
      "123e4567-e89b-12d3-a456-426614174000/../x",
      "123e4567+e89b-12d3-a456-426614174000",
  };
  for (const char* id : refused) {
    auto r = check_org_id("/organizations/{orgId}/members/me", id);
    ASSERT_TRUE(r.has_value()) << id;
    EXPECT_EQ(*r, fmt::format("Refusing to call /organizations/{{orgId}}/members/me with invalid organization id '{}'", id));
  }
}

}  // namespace
}  // namespace tembrel::api
