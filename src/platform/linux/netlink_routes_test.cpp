// Runs against the machine's own tables: whatever they hold, the answers must be consistent
// with each other and with what the kernel shows in /proc.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/network_route.hpp"

namespace tembrel::platform {
namespace {

// The default route's gateway as /proc/net/route lists it (little-endian hex), if any.
std::optional<Ipv4Address> proc_default_gateway() {
  std::ifstream in("/proc/net/route");
  std::string line;
  std::getline(in, line);
  std::optional<Ipv4Address> out;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string iface, dest, gw;
    f >> iface >> dest >> gw;
    if (dest != "00000000" || gw == "00000000") continue;
    const auto v = static_cast<std::uint32_t>(std::stoul(gw, nullptr, 16));
    out = Ipv4Address{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                      static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    break;
  }
  return out;
}

TEST(NetlinkRoutes, DefaultRouteMatchesTheKernelsTable) {
  auto routes = make_system_network_routes();
  const auto route = routes->best_route(Ipv4Address{});
  const auto proc = proc_default_gateway();
  ASSERT_EQ(route.has_value(), proc.has_value());
  if (!route) GTEST_SKIP() << "this machine has no default gateway";
  EXPECT_EQ(route->next_hop, *proc);
  EXPECT_GT(route->interface_index, 0u);
  // The cache may not know the gateway yet; when it does, Ethernet-like links give 6 bytes.
  if (auto mac = routes->neighbour_address(route->interface_index, route->next_hop)) {
    EXPECT_FALSE(mac->empty());
  }
}

TEST(NetlinkRoutes, OnlyTheDefaultDestinationIsAnswered) {
  auto routes = make_system_network_routes();
  EXPECT_FALSE(routes->best_route(Ipv4Address{10, 0, 0, 1}).has_value());
  EXPECT_FALSE(routes->neighbour_address(0x7fffffff, Ipv4Address{192, 0, 2, 1}).has_value());
}

}  // namespace
}  // namespace tembrel::platform
