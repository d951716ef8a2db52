#include "network/refresh.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <limits>

#include "api/client.hpp"
#include "api/error.hpp"
#include "util/json_record.hpp"
#include "util/log.hpp"
#include "util/unix_time.hpp"
#include "util/url.hpp"

namespace tembrel::network {
namespace {

bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string::npos; }

struct Answer {
  bool enabled = false;
  std::optional<std::string> ip;
};

}  // namespace
}  // namespace tembrel::network

template <>
struct tembrel::util::json::JsonRead<tembrel::network::Answer> {
  static std::expected<tembrel::network::Answer, JsonError> read(const Json& v) {
    tembrel::network::Answer a;
    RecordReader r(v, "struct NetworkContextAnswer");
    r.or_default("enabled", a.enabled).optional("ip", a.ip);
    return r.finish(std::move(a));
  }
};

namespace tembrel::network {
namespace {

// The service's answer, or the text of why there is none.
std::expected<Answer, std::string> fetch_public_address(const NetworkRefreshInputs& in) {
  api::HttpRequest req;
  req.method = api::Method::Get;
  // The id comes from the service; it is sent as one query value whatever it holds.
  req.url = in.api_base_url + "/desktop/network-context?organizationId=" + util::encode_component(in.org_id);
  req.bearer_token = in.access_token;
  auto resp = in.client->send(req);
  if (!resp) return std::unexpected(resp.error().text());
  if (!api::is_success_status(resp->status)) return std::unexpected(fmt::format("network-context: {}", resp->status));
  auto answer = api::decode_answer<Answer>(resp->body);
  if (!answer) return std::unexpected(api::TransportError{api::TransportKind::Decode, resp->url}.text());
  return std::move(*answer);
}

}  // namespace

bool network_refresh_due(NetworkState& state, bool feature_enabled, const util::Clock& clock) {
  if (!feature_enabled) return true;
  const auto now = util::unix_seconds(clock);
  auto& last = state.last_refresh_secs();
  if (util::saturating_sub(now, last.load()) > 599) {
    last.store(now);
    return true;
  }
  return false;
}

std::optional<std::string> gateway_mac_address(const platform::NetworkRoutes& routes) {
  const auto route = routes.best_route(platform::Ipv4Address{});
  if (!route) return std::nullopt;
  const auto mac = routes.neighbour_address(route->interface_index, route->next_hop);
  if (!mac || mac->size() != 6) return std::nullopt;
  return fmt::format("{:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", (*mac)[0], (*mac)[1], (*mac)[2], (*mac)[3],
                     (*mac)[4], (*mac)[5]);
}

NetworkContext build_network_context(std::optional<std::string> public_ip, std::optional<std::string> gateway_mac) {
  NetworkContext c;
  if (!public_ip) {
    c.unavailability_reason = std::string(kReasonIpEndpointUnresponsive);
  } else if (!gateway_mac) {
    c.unavailability_reason = std::string(kReasonMacUnavailable);
  }
  c.public_ip = std::move(public_ip);
  c.gateway_mac = std::move(gateway_mac);
  return c;
}

void set_network_context(NetworkState& state, NetworkContext ctx) { state.publish(std::move(ctx)); }

void forget_network_context(NetworkState& state) {
  state.forget();
  state.last_refresh_secs().store(0);
}

void refresh_network_context(const NetworkRefreshInputs& in) {
  if (!network_refresh_due(*in.state, in.feature_enabled, *in.clock)) return;
  const auto disabled = [&] { set_network_context(*in.state, disabled_network_snapshot()); };
  if (!in.feature_enabled) return disabled();
  std::optional<std::string> public_ip;
  auto answer = fetch_public_address(in);
  if (!answer) {
    log::debug(kRefreshTarget, "[network] public IP unavailable: {}", answer.error());
  } else {
    if (!answer->enabled) return disabled();
    if (answer->ip && !blank(*answer->ip)) public_ip = answer->ip;
  }
  auto mac = in.routes ? gateway_mac_address(*in.routes) : std::nullopt;
  set_network_context(*in.state, build_network_context(std::move(public_ip), std::move(mac)));
}

}  // namespace tembrel::network
