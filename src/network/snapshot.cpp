#include "network/snapshot.hpp"

#include <mutex>
#include <shared_mutex>

#include "util/log.hpp"

namespace tembrel::network {
namespace {

// std::shared_mutex has no poisoning: a holder that throws releases it through the guard, and
// the value stays whatever it was.
struct Record {
  std::shared_mutex mu;
  NetworkSnapshot value = disabled_network_snapshot();
  bool published = false;
};

Record& record() {
  // Function-local static: created once, on first access, by whichever operation comes first.
  static Record r;
  return r;
}

}  // namespace

NetworkSnapshot disabled_network_snapshot() {
  return NetworkSnapshot{std::nullopt, std::nullopt, std::string(kReasonFeatureDisabled)};
}

std::string describe_network_snapshot(const NetworkSnapshot& s) {
  return fmt::format("ip={} mac={} reason={}", s.public_ip ? "yes" : "no", s.gateway_mac ? "yes" : "no",
                     s.unavailability_reason ? std::string_view(*s.unavailability_reason) : std::string_view("-"));
}

NetworkSnapshot current_network_snapshot() {
  auto& r = record();
  std::shared_lock lock(r.mu);
  return r.value;
}

void publish_network_snapshot(NetworkSnapshot snapshot) {
  auto& r = record();
  std::unique_lock lock(r.mu);
  if (!r.published) {
    log::info(kLogTarget, "[network] snapshot: {}", describe_network_snapshot(snapshot));
    r.published = true;
  } else if (!(snapshot == r.value)) {
    log::info(kLogTarget, "[network] snapshot changed: {} (was {})", describe_network_snapshot(snapshot),
              describe_network_snapshot(r.value));
  }
  r.value = std::move(snapshot);
}

bool network_snapshot_published() {
  auto& r = record();
  std::shared_lock lock(r.mu);
  return r.published;
}

void forget_network_snapshot() {
  auto& r = record();
  std::unique_lock lock(r.mu);
  r.value = disabled_network_snapshot();
  r.published = false;
}

}  // namespace tembrel::network
