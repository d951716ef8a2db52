#include "auth/loopback.hpp"

#include <gtest/gtest.h>

namespace tembrel::auth {
namespace {

const std::string kState(64, 'a');
const std::string kCode = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

std::string get(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

TEST(IsValidCode, SixtyFourLowercaseHex) {
  EXPECT_TRUE(is_valid_code(kCode));
  EXPECT_FALSE(is_valid_code(kCode.substr(1)));
  EXPECT_FALSE(is_valid_code(kCode + "0"));
  std::string upper = kCode;
  upper[10] = 'A';
  EXPECT_FALSE(is_valid_code(upper));
  std::string other = kCode;
  other[0] = 'g';
  EXPECT_FALSE(is_valid_code(other));
  EXPECT_FALSE(is_valid_code(""));
}

TEST(DecideCallback, DecisionTable) {
  std::string state_one_off = kState;
  state_one_off[63] = 'b';
  std::string state_upper(64, 'A');
  struct Case {
    std::string request;
    std::optional<CallbackOutcome> want;
  };
  const Case cases[] = {
      {get("/auth/success?state=" + kState + "&code=" + kCode), CallbackCode{kCode}},
      {get("/auth/success?code=" + kCode + "&state=" + kState + "&other=1"), CallbackCode{kCode}},
      {get("/auth/success?state=" + kState + "&code=" + kCode + "&error=access_denied"), CallbackDenied{"access_denied"}},
      {get("/auth/success?state=" + kState + "&error="), CallbackDenied{""}},
      {get("/auth/success?state=" + kState + "&error=user+said%20no"), CallbackDenied{"user said no"}},
      {get("/auth/success?code=" + kCode), CallbackRejected{"state mismatch"}},
      {get("/auth/success?state=" + state_one_off + "&code=" + kCode), CallbackRejected{"state mismatch"}},
      {get("/auth/success?state=" + state_upper + "&code=" + kCode), CallbackRejected{"state mismatch"}},
      {get("/auth/success?state=wrong&state=" + kState + "&code=" + kCode), CallbackCode{kCode}},
      {get("/auth/success?state=" + kState + "&state=wrong&code=" + kCode), CallbackRejected{"state mismatch"}},
      {get("/auth/success?state=" + kState + "&code=" + kCode.substr(1)), CallbackRejected{"malformed code"}},
      {get("/auth/success?state=" + kState), CallbackRejected{"malformed code"}},
      {"POST /auth/success?state=" + kState + "&code=" + kCode + " HTTP/1.1\r\n\r\n", CallbackNotFound{}},
      {"HEAD /auth/success?state=" + kState + "&code=" + kCode + " HTTP/1.1\r\n\r\n", CallbackNotFound{}},
      {"get /auth/success?state=" + kState + "&code=" + kCode + " HTTP/1.1\r\n\r\n", CallbackNotFound{}},
      {get("/auth/success/?state=" + kState + "&code=" + kCode), CallbackNotFound{}},
      {get("/favicon.ico"), CallbackNotFound{}},
      {"GET\r\n\r\n", CallbackNotFound{}},
      {"\r\n\r\n", CallbackNotFound{}},
      {"  GET   /auth/success?state=" + kState + "&code=" + kCode + "  ", CallbackCode{kCode}},
      {"GET /auth/success?state=" + kState + "&code=" + kCode, CallbackCode{kCode}},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decide_callback(c.request, kState), c.want) << c.request;
}

TEST(CallbackResponse, ByteForByte) {
  EXPECT_EQ(callback_response(CallbackCode{kCode}, "https://w.example/desktop/signed-in"),
            "HTTP/1.1 302 Found\r\nLocation: https://w.example/desktop/signed-in\r\nContent-Length: 0\r\n"
            "Cache-Control: no-store\r\nConnection: close\r\n\r\n");
  struct Case {
    CallbackOutcome outcome;
    std::string status;
    size_t body_size;
    std::string needle;
  };
  const Case cases[] = {
      {CallbackDenied{"x"}, "200 OK", 269, "<h1>Sign-in was not completed</h1>"},
      {CallbackRejected{"state mismatch"}, "400 Bad Request", 303, "<h1>This sign-in link does not match</h1>"},
      {CallbackNotFound{}, "404 Not Found", 108, "<body></body>"},
  };
  for (const auto& c : cases) {
    auto text = callback_response(c.outcome, "ignored");
    const std::string head = "HTTP/1.1 " + c.status + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                             std::to_string(c.body_size) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
    ASSERT_TRUE(text.starts_with(head)) << text;
    std::string body = text.substr(head.size());
    EXPECT_EQ(body.size(), c.body_size);
    EXPECT_TRUE(body.starts_with(R"(<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Tembrel</title></head>)"));
    EXPECT_NE(body.find(c.needle), std::string::npos);
    EXPECT_TRUE(body.ends_with("</body></html>"));
  }
  EXPECT_EQ(callback_response(CallbackNotFound{}, "x").substr(callback_response(CallbackNotFound{}, "x").size() - 108),
            R"(<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Tembrel</title></head><body></body></html>)");
}

}  // namespace
}  // namespace tembrel::auth
