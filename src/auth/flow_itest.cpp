// The whole browser sign-in against a scripted service, with a fake browser that fetches the
// opened address's callback and follows the redirect.
#include "auth/flow.hpp"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <mutex>
#include <thread>

#include "api/testing/fake_service.hpp"
#include "auth/pkce.hpp"
#include "support/dev_service.hpp"
#include "support/wait_for.hpp"
#include "util/base64.hpp"
#include "util/crypto.hpp"
#include "util/log.hpp"
#include "util/runtime/runtime.hpp"

namespace tembrel::auth {
namespace {

using namespace std::chrono_literals;
namespace rt = util::runtime;
using api::testing::FakeReply;
using api::testing::FakeService;
using api::testing::RecordedRequest;

const std::string kCode = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr const char* kLogin =
    R"({"access_token":"acc-SECRET","refresh_token":"ref-SECRET","expires_in":3600,"user":{"id":"u-1","email":"a@b","role":"USER"}})";

std::map<std::string, std::string> query_of(const std::string& url) {
  std::map<std::string, std::string> out;
  auto q = url.find('?');
  std::string_view rest = q == std::string::npos ? "" : std::string_view(url).substr(q + 1);
  while (!rest.empty()) {
    auto amp = rest.find('&');
    auto pair = rest.substr(0, amp);
    auto eq = pair.find('=');
    out[std::string(pair.substr(0, eq))] = std::string(pair.substr(eq + 1));
    rest = amp == std::string_view::npos ? "" : rest.substr(amp + 1);
  }
  return out;
}

// What the browser does with the opened address: the web site sends it to the loopback
// callback; the browser then follows the listener's answer.
struct FakeBrowser {
  enum class Plays { Code, Deny, WrongStateThenCode, Nothing };
  Plays plays = Plays::Code;
  std::mutex mu;
  std::vector<std::string> opened;
  std::vector<testing::HttpReply> callbacks;
  std::vector<std::thread> threads;
  std::string followed;
  std::function<void()> after_rejection;

  ~FakeBrowser() { finish(); }
  // Waits until the browser has done all it was sent to do.
  void finish() {
    std::vector<std::thread> running;
    {
      std::lock_guard l(mu);
      running.swap(threads);
    }
    for (auto& t : running) t.join();
  }
  std::expected<void, std::string> open(const std::string& url) {
    std::lock_guard l(mu);
    opened.push_back(url);
    if (plays == Plays::Nothing) return {};
    threads.emplace_back([this, url] {
      auto q = query_of(url);
      std::string base = "http://127.0.0.1:" + q["port"] + "/auth/success";
      if (plays == Plays::WrongStateThenCode) {
        callback(base + "?state=" + std::string(64, '0') + "&code=" + kCode);
        // The listener answers before it reports; a browser is never quicker than that report.
        if (after_rejection) after_rejection();
      }
      if (plays == Plays::Deny) {
        callback(base + "?state=" + q["state"] + "&error=access_denied");
      } else {
        callback(base + "?state=" + q["state"] + "&code=" + kCode);
      }
    });
    return {};
  }
  void callback(const std::string& url) {
    auto reply = testing::http_request("GET", url);
    std::lock_guard l(mu);
    callbacks.push_back(reply);
    if (reply.status == 302) followed = testing::http_request("GET", reply.headers["location"]).body;
  }
};

class SignInFixture : public ::testing::Test {
 public:
  SignInFixture() {
    service.set_handler([this](const RecordedRequest& r) -> FakeReply {
      if (r.target == "/desktop/signed-in") return {200, "signed-in page"};
      if (r.target == "/api/v1/auth/desktop/token") return exchange_reply;
      return {404, ""};
    });
  }
  SignInEnvironment env() {
    SignInEnvironment e;
    e.api = api::ApiConfig{service.api_base()};
    e.web_base_url = service.origin();
    e.timers = &timers;
    e.pending = pending;
    e.open_url = [this](const std::string& url) { return open_result ? browser.open(url) : std::unexpected(*open_result_error); };
    e.emit_sign_in_url = [this](const std::string& url) { emitted.push_back(url); };
    e.complete_login = [this](api::auth::LoginResponse login) -> rt::Task<std::expected<db::models::User, std::string>> {
      received_login = login;
      if (store_error) co_return std::unexpected(*store_error);
      db::models::User u;
      u.id = 7;
      u.remote_id = login.user.id;
      co_return u;
    };
    e.on_signed_in = [this](const db::models::User&) { signed_in = true; };
    return e;
  }
  std::expected<db::models::User, SignInError> run(SignInEnvironment e) {
    return rt::block_on(runtime, sign_in_with_browser(std::move(e)));
  }

  rt::Runtime runtime;
  rt::SteadyTimers timers;
  FakeService service;
  FakeBrowser browser;
  FakeReply exchange_reply{200, kLogin};
  std::shared_ptr<auth::BrowserSignInState> pending = std::make_shared<auth::BrowserSignInState>();
  bool open_result = true;
  std::optional<std::string> open_result_error = std::string("no handler for the address");
  std::optional<std::string> store_error;
  std::vector<std::string> emitted;
  std::optional<api::auth::LoginResponse> received_login;
  bool signed_in = false;
  std::optional<std::expected<db::models::User, SignInError>> cancelled_result;
  log::LogCapture logs;
};

TEST_F(SignInFixture, SignsInWithProofKeyStateAndExchange) {
  auto user = run(env());
  ASSERT_TRUE(user) << user.error().message;
  EXPECT_EQ(user->remote_id, "u-1");
  EXPECT_TRUE(signed_in);
  EXPECT_FALSE(pending->get().has_value());

  ASSERT_EQ(browser.opened.size(), 1u);
  const std::string& url = browser.opened[0];
  ASSERT_TRUE(url.starts_with(service.origin() + "/desktop/sign-in?challenge=")) << url;
  auto q = query_of(url);
  const auto state_at = url.find("&state="), port_at = url.find("&port=");
  EXPECT_LT(url.find("challenge="), state_at);
  EXPECT_LT(state_at, port_at);
  EXPECT_EQ(q["state"].size(), 64u);
  EXPECT_EQ(q["state"].find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(emitted, std::vector<std::string>{url});

  // The exchange: code and verifier, in that order; the verifier matches the challenge.
  auto exchange = service.requests();
  auto it = std::find_if(exchange.begin(), exchange.end(), [](auto& r) { return r.target == "/api/v1/auth/desktop/token"; });
  ASSERT_NE(it, exchange.end());
  auto body = nlohmann::ordered_json::parse(it->body);
  ASSERT_EQ(body.size(), 2u);
  EXPECT_EQ(body.begin().key(), "code");
  EXPECT_EQ(body["code"], kCode);
  const std::string verifier = body["codeVerifier"];
  EXPECT_EQ(verifier.size(), 43u);
  EXPECT_EQ(q["challenge"], challenge_for(verifier));
  EXPECT_EQ(it->headers.at("x-client-type"), "DESKTOP");
  EXPECT_FALSE(it->headers.contains("authorization"));
  ASSERT_TRUE(received_login);
  EXPECT_EQ(received_login->expires_in, 3600u);

  // The browser was redirected to the signed-in page; the port is closed now.
  browser.finish();
  EXPECT_EQ(browser.followed, "signed-in page");
  EXPECT_EQ(testing::http_request("GET", "http://127.0.0.1:" + q["port"] + "/x", {}, {}, 1000).status, 0);
  EXPECT_TRUE(logs.contains("[auth] browser sign-in: code received, exchanging"));
  EXPECT_TRUE(logs.contains("[auth] browser sign-in: session issued for user u-1"));
  for (const auto& m : logs.messages()) {
    EXPECT_EQ(m.find("SECRET"), std::string::npos) << m;
    EXPECT_EQ(m.find(verifier), std::string::npos) << m;
  }
}

TEST_F(SignInFixture, AWrongStateIsRejectedAndALaterGoodCallbackStillSignsIn) {
  browser.plays = FakeBrowser::Plays::WrongStateThenCode;
  const std::string rejected = "[auth] loopback: rejected a callback (state mismatch) — still waiting";
  browser.after_rejection = [&] {
    testing::wait_for([&] { return logs.contains(rejected); }, 5s);
  };
  auto user = run(env());
  ASSERT_TRUE(user) << user.error().message;
  ASSERT_GE(browser.callbacks.size(), 2u);
  EXPECT_EQ(browser.callbacks[0].status, 400);
  EXPECT_TRUE(logs.contains(rejected));
}

TEST_F(SignInFixture, FailureReasonsAndMessages) {
  struct Case {
    std::string name;
    std::function<void(SignInFixture&, SignInEnvironment&)> setup;
    SignInReason reason;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"denied", [](auto& f, auto&) { f.browser.plays = FakeBrowser::Plays::Deny; }, SignInReason::DENIED,
       "browser denied the sign-in: access_denied"},
      {"time limit", [](auto& f, auto& e) { f.browser.plays = FakeBrowser::Plays::Nothing; e.wait_limit = 300ms; },
       SignInReason::TIMED_OUT, "no callback within 0s"},
      {"browser does not open", [](auto& f, auto&) { f.open_result = false; }, SignInReason::BROWSER_OPEN_FAILED,
       "no handler for the address"},
      {"code refused with a code", [](auto& f, auto&) { f.exchange_reply = {400, R"({"code":"INVALID_CODE"})"}; },
       SignInReason::CODE_REJECTED, "code exchange failed: 400 INVALID_CODE"},
      {"code refused without a code", [](auto& f, auto&) { f.exchange_reply = {400, "nope"}; },
       SignInReason::CODE_REJECTED, "code exchange failed: 400"},
      {"answer without user", [](auto& f, auto&) { f.exchange_reply = {200, R"({"access_token":"a","refresh_token":"r"})"}; },
       SignInReason::OFFLINE, ""},
      {"service down", [](auto&, auto& e) { e.api.api_base_url = "http://127.0.0.1:1/api/v1"; }, SignInReason::OFFLINE,
       "code exchange failed: error sending request for url (http://127.0.0.1:1/api/v1/auth/desktop/token)"},
      {"store fails", [](auto& f, auto&) { f.store_error = "disk full"; }, SignInReason::SESSION_STORE_FAILED,
       "disk full"},
  };
  for (const auto& c : cases) {
    browser.plays = FakeBrowser::Plays::Code;
    open_result = true;
    exchange_reply = {200, kLogin};
    store_error.reset();
    signed_in = false;
    auto e = env();
    c.setup(*this, e);
    auto r = run(std::move(e));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(sign_in_reason_name(r.error().reason), sign_in_reason_name(c.reason)) << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message, c.message) << c.name;
    } else {
      EXPECT_TRUE(r.error().message.starts_with("code exchange failed: error decoding response body")) << c.name;
    }
    EXPECT_FALSE(signed_in) << c.name;
    EXPECT_FALSE(pending->get().has_value()) << c.name;
    EXPECT_TRUE(logs.contains(fmt::format("[auth] browser sign-in refused: {} — ", sign_in_reason_name(c.reason))))
        << c.name;
    auto j = r.error().to_json();
    EXPECT_EQ(j.dump(), nlohmann::ordered_json({{"reason", sign_in_reason_name(c.reason)}, {"message", r.error().message}}).dump());
  }
}

TEST_F(SignInFixture, CancelEndsTheWaitFreesThePortAndASecondSignInIsRefusedMeanwhile) {
  browser.plays = FakeBrowser::Plays::Nothing;
  auto first = rt::spawn(runtime.executor(), [](SignInFixture* f) -> rt::Task<void> {
    auto r = co_await sign_in_with_browser(f->env());
    f->cancelled_result = std::move(r);
  }(this));
  testing::wait_for([&] { return !browser.opened.empty(); }, 3s);
  ASSERT_EQ(browser.opened.size(), 1u);

  auto second = run(env());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().reason, SignInReason::ALREADY_IN_PROGRESS);
  EXPECT_EQ(second.error().message, "a browser sign-in is already waiting");
  EXPECT_EQ(browser.opened.size(), 1u);

  auto cancel = pending->take();
  ASSERT_TRUE(cancel.has_value());
  (*cancel)();
  rt::block_on(runtime, first.join());
  ASSERT_TRUE(cancelled_result && !*cancelled_result);
  EXPECT_EQ(cancelled_result->error().reason, SignInReason::CANCELLED);
  EXPECT_EQ(cancelled_result->error().message, "sign-in cancelled");
  EXPECT_TRUE(logs.contains("[auth] browser sign-in CANCELLED"));
  auto port = query_of(browser.opened[0])["port"];
  EXPECT_EQ(testing::http_request("GET", "http://127.0.0.1:" + port + "/x", {}, {}, 1000).status, 0);

  // A handle dropped without being called cancels as well.
  browser.plays = FakeBrowser::Plays::Nothing;
  auto dropped = rt::spawn(runtime.executor(), [](SignInFixture* f) -> rt::Task<void> {
    auto r = co_await sign_in_with_browser(f->env());
    f->cancelled_result = std::move(r);
  }(this));
  testing::wait_for([&] { return browser.opened.size() >= 2; }, 3s);
  ASSERT_EQ(browser.opened.size(), 2u);
  pending->take();
  rt::block_on(runtime, dropped.join());
  ASSERT_TRUE(cancelled_result && !*cancelled_result);
  EXPECT_EQ(cancelled_result->error().reason, SignInReason::CANCELLED);

  // Cancelling with nothing pending changes nothing, and a new sign-in starts.
  EXPECT_FALSE(pending->take().has_value());
  browser.plays = FakeBrowser::Plays::Code;
  EXPECT_TRUE(run(env()));
}

}  // namespace
}  // namespace tembrel::auth
