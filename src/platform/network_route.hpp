#pragma once
// The machine's routing table and neighbour cache, as far as the network context of a time
// slot needs them: which next hop the default route goes through, and that hop's hardware
// address.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tembrel::platform {

using Ipv4Address = std::array<std::uint8_t, 4>;

struct Route {
  std::uint32_t interface_index = 0;
  Ipv4Address next_hop{};
  bool operator==(const Route&) const = default;
};

class NetworkRoutes {
 public:
  virtual ~NetworkRoutes() = default;
  // The best route towards an IPv4 destination: for 0.0.0.0 the default route with its gateway
  // (the one with the lowest metric when there are several). Nothing when none is known or the
  // table cannot be read.
  virtual std::optional<Route> best_route(const Ipv4Address& destination) const = 0;
  // The link-layer address recorded for `address` on the interface, as the cache holds it (any
  // length). Nothing without a usable entry.
  virtual std::optional<std::vector<std::uint8_t>> neighbour_address(std::uint32_t interface_index,
                                                                     const Ipv4Address& address) const = 0;
};

// The machine's own tables (rtnetlink).
std::shared_ptr<NetworkRoutes> make_system_network_routes();

}  // namespace tembrel::platform
