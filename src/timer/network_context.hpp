#pragma once
// The machine's network context as the sync engine's network refresh last found it. New time
// slots copy it. Absent (all three empty) until the first refresh.
#include <optional>
#include <string>

namespace tembrel::timer {

struct NetworkContext {
  std::optional<std::string> public_ip;
  std::optional<std::string> gateway_mac;
  std::optional<std::string> unavailability_reason;
  bool operator==(const NetworkContext&) const = default;
};

// A copy taken under the read lock.
NetworkContext snapshot_network_context();
// Replaces the record under the write lock (the network refresh; tests).
void replace_network_context(NetworkContext ctx);

}  // namespace tembrel::timer
