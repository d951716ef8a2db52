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
  // Every page whole, as the browser receives it.
  const std::string head = R"(<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Tembrel</title></head>)";
  const std::string styled = R"(<body style="font-family:sans-serif;text-align:center;padding:48px">)";
  struct Case {
    CallbackOutcome outcome;
    std::string status;
    std::string body;
  };
  const Case cases[] = {
      {CallbackDenied{"x"}, "200 OK",
       head + styled +
           "<h1>Sign-in was not completed</h1><p>You can close this tab and try again from the Tembrel app.</p>"
           "</body></html>"},
      {CallbackRejected{"state mismatch"}, "400 Bad Request",
       head + styled +
           "<h1>This sign-in link does not match</h1><p>The Tembrel app is waiting for a different sign-in. Go back "
           "to the app and try again.</p></body></html>"},
      {CallbackRejected{"malformed code"}, "400 Bad Request",
       head + styled +
           "<h1>This sign-in link does not match</h1><p>The Tembrel app is waiting for a different sign-in. Go back "
           "to the app and try again.</p></body></html>"},
      {CallbackNotFound{}, "404 Not Found", head + "<body></body></html>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(callback_response(c.outcome, "ignored"),
              "HTTP/1.1 " + c.status + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                  std::to_string(c.body.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + c.body)
        << c.status;
  }
  // The sizes the browser is told.
  EXPECT_EQ(cases[0].body.size(), 269u);
  EXPECT_EQ(cases[1].body.size(), 303u);
  EXPECT_EQ(cases[3].body.size(), 108u);
}

}  // namespace
}  // namespace tembrel::auth
