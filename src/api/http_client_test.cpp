#include "api/http_client.hpp"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "api/client.hpp"
#include "api/testing/fake_service.hpp"

namespace tembrel::api {
namespace {

using testing::FakeReply;
using testing::FakeService;

TEST(HttpClient, EveryRequestCarriesTheClientTypeAndTheBearerOnlyWhenGiven) {
  FakeService service;
  service.reply_always({200, "{}"});
  auto client = build_api_client(ApiConfig{service.api_base()});
  ASSERT_TRUE(client);
  HttpRequest plain{Method::Get, service.api_base() + "/a"};
  ASSERT_TRUE(client->send(plain));
  HttpRequest bearer{Method::Get, service.api_base() + "/b"};
  bearer.bearer_token = "tok-123";
  ASSERT_TRUE(client->send(bearer));
  auto post = json_request(Method::Post, service.api_base() + "/c", {{"refreshToken", "r"}});
  ASSERT_TRUE(client->send(post));

  auto seen = service.requests();
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& r : seen) EXPECT_EQ(r.headers.at("x-client-type"), "DESKTOP") << r.target;
  EXPECT_FALSE(seen[0].headers.contains("authorization"));
  EXPECT_EQ(seen[1].headers.at("authorization"), "Bearer tok-123");
  EXPECT_EQ(seen[2].method, "POST");
  EXPECT_EQ(seen[2].headers.at("content-type"), "application/json");
  EXPECT_EQ(seen[2].body, R"({"refreshToken":"r"})");
}

TEST(HttpClient, RefusesUnsafeRequestsBeforeSending) {
  FakeService service;
  service.reply_always({200, "{}"});
  auto client = build_api_client(ApiConfig{service.api_base()});
  ASSERT_TRUE(client);
  struct Case {
    std::string name;
    HttpRequest request;
    std::string text;
  };
  HttpRequest cr{Method::Get, service.api_base() + "/x"};
  cr.bearer_token = "abc\r\nX-Injected: 1";
  HttpRequest nul{Method::Get, service.api_base() + "/x"};
  nul.headers.emplace_back("X-Note", std::string("a\0b", 3));
  HttpRequest remote_http{Method::Get, "http://example.invalid/api/v1/x"};
  HttpRequest not_url{Method::Get, "not a url"};
  HttpRequest ftp{Method::Get, "ftp://127.0.0.1/x"};
  std::vector<Case> cases = {
      {"control character in the token", cr, "builder error"},
      {"NUL in a header", nul, "builder error"},
      {"plain http to another host", remote_http, "builder error"},
      {"not an address", not_url, "builder error"},
      {"another scheme", ftp, "builder error"},
  };
  for (const auto& c : cases) {
    auto r = client->send(c.request);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, TransportKind::Builder) << c.name;
    EXPECT_EQ(r.error().text(), c.text) << c.name;
  }
  EXPECT_TRUE(service.requests().empty());
}

TEST(HttpClient, TransportTextsNameTheKindAndTheAddress) {
  // A port that nobody listens on: bind, read the port, close.
  int port;
  {
    FakeService gone;
    port = gone.port();
  }
  auto client = build_api_client(ApiConfig{"http://127.0.0.1:1/api/v1"});
  ASSERT_TRUE(client);
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/v1/users/x";
  auto r = client->send({Method::Get, url});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "error sending request for url (" + url + ")");
}

TEST(HttpClient, TheTimeLimitEndsASlowAnswerAndAPerRequestLimitReplacesIt) {
  FakeService service;
  service.reply_always({200, "{}", "OK", std::chrono::milliseconds(1500)});
  auto client = build_api_client(ApiConfig{service.api_base(), std::chrono::milliseconds(300)});
  ASSERT_TRUE(client);
  auto slow = client->send({Method::Get, service.api_base() + "/slow"});
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().kind, TransportKind::Request);
  EXPECT_TRUE(slow.error().text().starts_with("error sending request for url ("));

  HttpRequest patient{Method::Get, service.api_base() + "/slow"};
  patient.time_limit = std::chrono::milliseconds(5000);
  auto ok = client->send(patient);
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->status, 200);
}

TEST(HttpClient, ARedirectIsAnAnswerNotFollowed) {
  FakeService service;
  service.set_handler([&](const testing::RecordedRequest& r) {
    if (r.target.ends_with("/auth/refresh"))
      return FakeReply{307, "", "X", {}, "Location: " + service.origin() + "/elsewhere\r\n"};
    return FakeReply{200, "{}"};
  });
  auto client = build_api_client(ApiConfig{service.api_base()});
  ASSERT_TRUE(client);
  auto r = send_for_api_error(*client, json_request(Method::Post, service.api_base() + "/auth/refresh", {{"refreshToken", "r"}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(api_error_to_string(r.error()), "307");
  ASSERT_EQ(service.requests().size(), 1u) << "the refresh body went nowhere else";
}

TEST(HttpClient, AFailureStatusCountsWhateverHappensToItsBody) {
  struct Case {
    int status;
    std::string body;
    std::optional<std::size_t> declared;
    std::string expected;  // the ApiError text
  };
  const std::vector<Case> cases = {
      {401, R"({"code":"TOKEN_EXPIRED"})", std::nullopt, "401 TOKEN_EXPIRED"},
      {401, R"({"code":"TOKEN_EXP)", 400, "401"},
      {503, "", 50, "503"},
      // A success without its whole body cannot be used.
      {200, R"({"id":)", 80, "request or response body error for url ("},
  };
  for (const auto& c : cases) {
    FakeService service;
    service.reply_always(FakeReply{c.status, c.body, "X", {}, "", c.declared});
    auto client = build_api_client(ApiConfig{service.api_base()});
    ASSERT_TRUE(client);
    auto r = send_for_api_error(*client, HttpRequest{Method::Get, service.api_base() + "/users/u"});
    ASSERT_FALSE(r) << c.status;
    const auto text = api_error_to_string(r.error());
    EXPECT_EQ(text.substr(0, c.expected.size()), c.expected) << c.status << " " << c.body;
    EXPECT_EQ(r.error().is_http(), c.expected.front() != 'r') << text;
  }
}

// An answer longer than the client takes is not held in memory: a success fails with its own
// text, a failure status keeps its status (and reads as an empty body).
TEST(HttpClient, AnAnswerLongerThanTheLimitIsNotHeld) {
  struct Case {
    const char* what;
    int status;
    bool with_length;
    std::size_t body_bytes;
    bool too_large;
  };
  const Case cases[] = {
      {"up to the limit", 200, true, 1000, false},
      {"a declared length over the limit", 200, true, 1001, true},
      {"no length, more than the limit", 200, false, 50'000, true},
      {"a refusal with a long body", 401, true, 50'000, false},
      {"a refusal with a long body and no length", 503, false, 50'000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeService service;
    FakeReply reply{c.status, std::string(c.body_bytes, 'b')};
    reply.without_length = !c.with_length;
    service.reply_always(reply);
    auto client = HttpClient::build({std::chrono::milliseconds(10'000), {}, 1000});
    ASSERT_TRUE(client);
    const std::string url = service.api_base() + "/organizations";
    auto r = client->send({Method::Get, url});
    if (c.too_large) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, TransportKind::TooLarge);
      EXPECT_EQ(r.error().text(), "response body too large (over 1000 bytes) for url (" + url + ")");
      continue;
    }
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body.size(), c.status == 200 ? c.body_bytes : 0u);
  }
  // The API's clients take a few megabytes, no more.
  FakeService service;
  service.reply_always({200, std::string(kMaxAnswerBytes + 1, 'b')});
  auto client = build_api_client(ApiConfig{service.api_base()});
  ASSERT_TRUE(client);
  auto r = client->send({Method::Get, service.api_base() + "/organizations"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, TransportKind::TooLarge);
}

// Bytes this process has read through the system so far, whatever from.
std::uint64_t bytes_read_by_this_process() {
  std::ifstream io("/proc/self/io");
  for (std::string key; io >> key;) {
    std::uint64_t value = 0;
    io >> value;
    if (key == "rchar:") return value;
  }
  return 0;
}

// The system's trusted certificates are read once for the process, not for each connection.
// Counted by what this process reads: other programs on the machine may read the same file.
TEST(HttpClient, TheTrustedCertificatesAreReadOnceNotForEachConnection) {
  const char* bundle = curl_version_info(CURLVERSION_NOW)->cainfo;
  if (bundle == nullptr || !std::filesystem::exists(bundle)) GTEST_SKIP() << "no certificate bundle";
  const auto bundle_bytes = std::filesystem::file_size(bundle);
  // The stand-in speaks no TLS: each set-up waits there for an answer until the time limit, after
  // the certificates it trusts were read.
  FakeService service;
  auto client = HttpClient::build({std::chrono::seconds(1), {}});
  ASSERT_TRUE(client);
  const std::string url = "https://127.0.0.1:" + std::to_string(service.port()) + "/";
  const std::uint64_t before = bytes_read_by_this_process();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(client->send({Method::Get, url}));
  // At most one reading of the bundle (the first request of the process), where each connection
  // would read it again.
  EXPECT_LT(bytes_read_by_this_process() - before, 2 * bundle_bytes);
}

TEST(HttpClient, NoClientWithoutATimeLimit) {
  auto none = HttpClient::build({std::chrono::milliseconds(0), {}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "builder error");
  auto bad_header = HttpClient::build({std::chrono::milliseconds(1000), {{"x-a", "b\n"}}});
  EXPECT_FALSE(bad_header);
}

}  // namespace
}  // namespace tembrel::api
