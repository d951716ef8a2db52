#include "network/refresh.hpp"

#include <gtest/gtest.h>

#include "api/client.hpp"
#include "api/testing/fake_service.hpp"
#include "platform/fake/fake_network_routes.hpp"
#include "util/log.hpp"
#include "util/testing/manual_clock.hpp"

namespace tembrel::network {
namespace {

using namespace std::chrono_literals;
using api::testing::FakeReply;
using api::testing::FakeService;

constexpr platform::Ipv4Address kGateway{192, 168, 1, 1};

struct NetworkRefreshTest : ::testing::Test {
  FakeService service;
  platform::fake::FakeNetworkRoutes routes;
  util::ManualClock clock;
  api::HttpClient client = *api::build_api_client({service.api_base()});
  NetworkState state;

  NetworkRefreshTest() {
    routes.set_default_route(platform::Route{3, kGateway});
    routes.set_neighbour(3, kGateway, {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f});
  }
  void refresh(bool feature) {
    refresh_network_context({&client, service.api_base(), "tok", "org/1", feature, &routes, &clock, &state});
  }
};

TEST_F(NetworkRefreshTest, AnswersBecomeContexts) {
  struct Case {
    const char* what;
    FakeReply reply;
    bool neighbour;
    NetworkContext expected;
  };
  const std::string mac = "0a:1b:2c:3d:4e:5f";
  const Case cases[] = {
      {"both known", {200, R"({"enabled":true,"ip":"203.0.113.9"})"}, true, {"203.0.113.9", mac, std::nullopt}},
      {"service says disabled", {200, R"({"enabled":false,"ip":"203.0.113.9"})"}, true,
       {std::nullopt, std::nullopt, "feature_disabled"}},
      {"blank ip", {200, R"({"enabled":true,"ip":"   "})"}, true, {std::nullopt, mac, "ip_endpoint_unresponsive"}},
      {"no neighbour entry", {200, R"({"enabled":true,"ip":" 203.0.113.9"})"}, false,
       {" 203.0.113.9", std::nullopt, "mac_unavailable"}},
      {"error status", {404, ""}, true, {std::nullopt, mac, "ip_endpoint_unresponsive"}},
      {"duplicate member", {200, R"({"enabled":true,"enabled":true,"ip":"1.2.3.4"})"}, false,
       {std::nullopt, std::nullopt, "ip_endpoint_unresponsive"}},
  };
  for (const auto& c : cases) {
    forget_network_context(state);
    service.reply_always(c.reply);
    if (c.neighbour) {
      routes.set_neighbour(3, kGateway, {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f});
    } else {
      routes.clear_neighbours();
    }
    refresh(true);
    EXPECT_EQ(state.current(), c.expected) << c.what;
  }
  // The organisation id travels as one query value.
  EXPECT_EQ(service.requests().back().target, "/api/v1/desktop/network-context?organizationId=org%2F1");
  EXPECT_EQ(service.requests().back().headers.at("authorization"), "Bearer tok");
}

TEST_F(NetworkRefreshTest, FailureTextIsLoggedAtDebugLevel) {
  log::LogCapture logs;
  service.reply_always({404, ""});
  refresh(true);
  EXPECT_TRUE(logs.contains("[network] public IP unavailable: network-context: 404"));
}

TEST_F(NetworkRefreshTest, FeatureOnRefreshesAtMostEveryTenMinutes) {
  service.reply_always({200, R"({"enabled":true,"ip":"203.0.113.9"})"});
  refresh(true);
  clock.advance(30s);
  refresh(true);
  EXPECT_EQ(service.requests().size(), 1u);
  clock.advance(569s);  // 599 s after the first
  refresh(true);
  EXPECT_EQ(service.requests().size(), 1u);
  clock.advance(1s);
  refresh(true);
  EXPECT_EQ(service.requests().size(), 2u);
}

TEST_F(NetworkRefreshTest, FeatureOffSetsDisabledWithoutRequestAndLogsOnlyChanges) {
  log::LogCapture logs;
  refresh(false);
  refresh(false);
  EXPECT_TRUE(service.requests().empty());
  EXPECT_EQ(state.current(), (NetworkContext{std::nullopt, std::nullopt, "feature_disabled"}));
  const auto lines = logs.messages(kLogTarget);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[network] snapshot: ip=no mac=no reason=feature_disabled");

  service.reply_always({200, R"({"enabled":true,"ip":"203.0.113.9"})"});
  refresh(true);
  EXPECT_TRUE(logs.contains(
      "[network] snapshot changed: ip=yes mac=yes reason=- (was ip=no mac=no reason=feature_disabled)"));
  for (const auto& m : logs.messages()) EXPECT_EQ(m.find("203.0.113.9"), std::string::npos) << m;
}

TEST_F(NetworkRefreshTest, SignOutForgetsTheContextAndTheNextRefreshIsDue) {
  service.reply_always({200, R"({"enabled":true,"ip":"203.0.113.9"})"});
  refresh(true);
  ASSERT_TRUE(state.current().public_ip);
  forget_network_context(state);
  EXPECT_EQ(state.current(), disabled_network_snapshot());
  clock.advance(30s);
  refresh(true);  // the next member's first cycle asks again instead of waiting ten minutes
  EXPECT_EQ(service.requests().size(), 2u);
}

TEST(GatewayMac, OnlySixByteAddressesOfTheDefaultRoute) {
  platform::fake::FakeNetworkRoutes routes;
  EXPECT_FALSE(gateway_mac_address(routes));
  routes.set_default_route(platform::Route{2, kGateway});
  EXPECT_FALSE(gateway_mac_address(routes));
  routes.set_neighbour(2, kGateway, {1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_FALSE(gateway_mac_address(routes));
  routes.set_neighbour(2, kGateway, {0xff, 0, 0x10, 0xab, 0xcd, 0xef});
  EXPECT_EQ(gateway_mac_address(routes), "ff:00:10:ab:cd:ef");
}

}  // namespace
}  // namespace tembrel::network
