#include "network/snapshot.hpp"

#include <mutex>

#include "util/log.hpp"

namespace tembrel::network {

NetworkSnapshot disabled_network_snapshot() {
  return NetworkSnapshot{std::nullopt, std::nullopt, std::string(kReasonFeatureDisabled)};
}

std::string describe_network_snapshot(const NetworkSnapshot& s) {
  return fmt::format("ip={} mac={} reason={}", s.public_ip ? "yes" : "no", s.gateway_mac ? "yes" : "no",
                     s.unavailability_reason ? std::string_view(*s.unavailability_reason) : std::string_view("-"));
}

NetworkSnapshot NetworkState::current() const {
  std::shared_lock lock(mu_);
  return value_;
}

void NetworkState::publish(NetworkSnapshot snapshot) {
  std::unique_lock lock(mu_);
  if (!published_) {
    log::info(kLogTarget, "[network] snapshot: {}", describe_network_snapshot(snapshot));
    published_ = true;
  } else if (!(snapshot == value_)) {
    log::info(kLogTarget, "[network] snapshot changed: {} (was {})", describe_network_snapshot(snapshot),
              describe_network_snapshot(value_));
  }
  value_ = std::move(snapshot);
}

bool NetworkState::published() const {
  std::shared_lock lock(mu_);
  return published_;
}

void NetworkState::forget() {
  std::unique_lock lock(mu_);
  value_ = disabled_network_snapshot();
  published_ = false;
}

}  // namespace tembrel::network
