#pragma once
// Scriptable routing table and neighbour cache for tests.
#include <map>
#include <mutex>
#include <utility>

#include "platform/network_route.hpp"

namespace tembrel::platform::fake {

class FakeNetworkRoutes final : public NetworkRoutes {
 public:
  void set_default_route(std::optional<Route> route) {
    std::lock_guard lock(mu_);
    route_ = route;
  }
  void set_neighbour(std::uint32_t interface_index, const Ipv4Address& address, std::vector<std::uint8_t> lladdr) {
    std::lock_guard lock(mu_);
    neighbours_[{interface_index, address}] = std::move(lladdr);
  }
  void clear_neighbours() {
    std::lock_guard lock(mu_);
    neighbours_.clear();
  }

  std::optional<Route> best_route(const Ipv4Address& destination) const override {
    std::lock_guard lock(mu_);
    if (destination != Ipv4Address{}) return std::nullopt;
    return route_;
  }
  std::optional<std::vector<std::uint8_t>> neighbour_address(std::uint32_t interface_index,
                                                             const Ipv4Address& address) const override {
    std::lock_guard lock(mu_);
    auto it = neighbours_.find({interface_index, address});
    if (it == neighbours_.end()) return std::nullopt;
    return it->second;
  }

 private:
  mutable std::mutex mu_;
  std::optional<Route> route_;
  std::map<std::pair<std::uint32_t, Ipv4Address>, std::vector<std::uint8_t>> neighbours_;
};

}  // namespace tembrel::platform::fake
