#pragma once
// The network context: the public IP and the gateway's hardware address (or why either is
// missing) that every new WORK slot copies into its network columns. It begins each run as the
// disabled value; the sync engine's network refresh is its only writer.
#include <atomic>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace tembrel::network {

inline constexpr std::string_view kLogTarget = "tembrel_lib::network";

inline constexpr std::string_view kReasonFeatureDisabled = "feature_disabled";
inline constexpr std::string_view kReasonIpEndpointUnresponsive = "ip_endpoint_unresponsive";
inline constexpr std::string_view kReasonMacUnavailable = "mac_unavailable";

struct NetworkSnapshot {
  std::optional<std::string> public_ip;
  std::optional<std::string> gateway_mac;  // "aa:bb:cc:dd:ee:ff"
  std::optional<std::string> unavailability_reason;
  bool operator==(const NetworkSnapshot&) const = default;
};

// No IP, no MAC, "feature_disabled".
NetworkSnapshot disabled_network_snapshot();

// "ip=yes mac=no reason=feature_disabled": presence only, the addresses never reach the log.
std::string describe_network_snapshot(const NetworkSnapshot& snapshot);

// The process's one record of the context, made at start-up and handed to its writer (the sync
// engine), its readers (the timer) and the sign-out that forgets it.
class NetworkState {
 public:
  // A whole copy taken under the shared lock; never a mix of an old and a new value.
  NetworkSnapshot current() const;

  // Replaces the whole value under the exclusive lock and logs it ("[network] snapshot: ..." the
  // first time in the run, then "[network] snapshot changed: ... (was ...)" when it differs).
  void publish(NetworkSnapshot snapshot);

  // Whether a refresh has published a value since the start (or the last sign-out).
  bool published() const;

  // Back to the value and the never-published state of the start (at sign-out).
  void forget();

  // Unix seconds of the last refresh made while the feature was on (0: none); the refresh's pace.
  std::atomic<std::int64_t>& last_refresh_secs() { return last_refresh_secs_; }

 private:
  // std::shared_mutex has no poisoning: a holder that throws releases it through the guard, and
  // the value stays whatever it was.
  mutable std::shared_mutex mu_;
  NetworkSnapshot value_ = disabled_network_snapshot();
  bool published_ = false;
  std::atomic<std::int64_t> last_refresh_secs_{0};
};

}  // namespace tembrel::network
