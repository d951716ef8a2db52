#pragma once
// The network context new slots are tracked with: the public address the service sees and the
// default gateway's hardware address, refreshed by the sync cycle at most every ten minutes.
#include <cstdint>
#include <optional>
#include <string>

#include "api/http_client.hpp"
#include "platform/network_route.hpp"
#include "network/snapshot.hpp"
#include "util/clock.hpp"

namespace tembrel::network {

inline constexpr std::string_view kRefreshTarget = "tembrel_lib::network::refresh";

using NetworkContext = NetworkSnapshot;

// True when a refresh should run now (always while the feature is off; while it is on, more than
// 599 seconds after the last one, which it then records in `state`).
bool network_refresh_due(NetworkState& state, bool feature_enabled, const util::Clock& clock);

// The default gateway's hardware address as "0a:1b:2c:3d:4e:5f"; nothing when the route or the
// neighbour entry is missing or the address is not 6 bytes.
std::optional<std::string> gateway_mac_address(const platform::NetworkRoutes& routes);

NetworkContext build_network_context(std::optional<std::string> public_ip, std::optional<std::string> gateway_mac);

// Stores the context, logging the first snapshot and every change (never the values).
void set_network_context(NetworkState& state, NetworkContext ctx);

// At sign-out: the record goes back to its state at start and the next refresh is due at once,
// so one member's addresses never land in the next member's slots.
void forget_network_context(NetworkState& state);

struct NetworkRefreshInputs {
  const api::HttpClient* client = nullptr;
  std::string api_base_url;
  std::string access_token;
  std::string org_id;
  bool feature_enabled = false;
  const platform::NetworkRoutes* routes = nullptr;
  const util::Clock* clock = nullptr;
  NetworkState* state = nullptr;  // what the refresh paces itself by and publishes to
};

// One refresh as the cycle runs it; never fails. Blocking (an HTTP request).
void refresh_network_context(const NetworkRefreshInputs& in);

}  // namespace tembrel::network
