#pragma once
// One sync cycle: the preparations every upload needs (device id, signed-in profile, a valid
// token), the house-keeping that must come first, then the upload stages in their fixed order.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "db/held_release.hpp"
#include "network/snapshot.hpp"
#include "platform/network_route.hpp"
#include "tembrel/build_config.hpp"
#include "sync/batch.hpp"
#include "sync/cycle_context.hpp"

namespace tembrel::sync {

// The build's version, sent with every upload and heartbeat.
inline constexpr std::string_view kClientVersion = build::kVersion;
inline constexpr std::string_view kClientOs = "linux";

using DeviceIdResult = std::expected<std::string, std::string>;

struct CycleEnv {
  std::shared_ptr<db::Pool> pool;
  std::shared_ptr<const api::sync::SyncApi> api;
  const api::HttpClient* client = nullptr;  // the actor's sync client
  std::string api_base_url;                 // for the network-context read
  util::runtime::AsyncMutex* refresh_lock = nullptr;
  TokenRefreshEnv tokens;
  EmitAll emit_all;
  // The installation's device id, created on first use (the settings file keeps it).
  std::function<DeviceIdResult()> device_id;
  std::shared_ptr<const platform::NetworkRoutes> routes;
  std::shared_ptr<const util::Clock> clock;
  // The slots already named as waiting for the clock (the actor keeps one for its life).
  std::shared_ptr<SlotsAheadOfClock> ahead_of_clock;
  // The slots the input hooks saw input in (none: no such knowledge).
  std::shared_ptr<const timer::SlotsWithInput> slots_with_input;
  // The network context the cycle refreshes, which new slots copy.
  std::shared_ptr<network::NetworkState> network;
  // The day each profile's held slots were last released.
  std::shared_ptr<db::HeldReleases> held_releases;
  std::shared_ptr<crash::Client> crash_reports;  // where failed uploads are reported; none: nowhere
};

// Releases the profile's held slots on its first cycle of the local day (as `held` records
// them); true when released (or nothing was held), false when the update failed.
bool release_held_slots(db::Pool& pool, db::HeldReleases& held, std::int64_t profile_id, const std::string& local_date);

// Puts pending slots at the attempt limit back to 0 when their unsent usage holds a title or an
// address over the limits the batch builder cuts to (they failed for that reason alone).
void reset_app_usage_stuck_slots(db::Pool& pool, std::int64_t profile_id);

// One cycle; true when it failed. May change `last_online`.
util::runtime::Task<bool> run_sync_cycle(const CycleEnv& env, bool& last_online, std::uint32_t consecutive_failures);

}  // namespace tembrel::sync
