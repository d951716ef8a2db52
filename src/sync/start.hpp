#pragma once
// Start-up of the sync actor: its own HTTP client and service handle, the loop, and the hourly
// maintenance beside it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "api/client.hpp"
#include "api/online_status.hpp"
#include "util/runtime/cells.hpp"
#include "util/runtime/notify_fwd.hpp"
#include "util/runtime/rounds.hpp"
#include "db/pool.hpp"
#include "db/profile_auth.hpp"
#include "platform/folders.hpp"
#include "platform/network_route.hpp"
#include "sync/cycle_context.hpp"
#include "timer/slots_with_input.hpp"
#include "util/runtime/task.hpp"
#include "util/runtime/timers.hpp"

namespace tembrel::network {
class NetworkState;
}
namespace tembrel::db {
class HeldReleases;
}

namespace tembrel::sync {

struct SyncActorInputs {
  api::ApiConfig api = api::ApiConfig::built_in();
  std::shared_ptr<db::Pool> pool;
  std::shared_ptr<api::OnlineStatusCache> online_status;
  std::shared_ptr<util::runtime::Notify> sync_wake;  // the timer's stop signal
  std::shared_ptr<util::runtime::Rounds> sync_rounds;  // the loop counts its cycles here (may be null)
  std::shared_ptr<const platform::Folders> folders;
  // The installation's device id, created on first use.
  std::function<std::expected<std::string, std::string>()> device_id;
  std::shared_ptr<const platform::NetworkRoutes> routes;
  const db::ProfileAuthStore* store = nullptr;
  std::shared_ptr<const util::Clock> clock;
  util::runtime::Executor executor;
  util::runtime::Timers* timers = nullptr;
  EmitAll emit_all;
  // Signs the member out keeping unsent work (the account side's session expiry).
  std::function<util::runtime::Task<void>()> expire_session;
  // Id of the running timer's open row, which maintenance leaves alone.
  std::function<std::optional<std::int64_t>()> open_slot_id;
  // The interface-resource check the loop runs on its first and every 20th cycle.
  std::function<void(std::string_view label)> check_gui_handles;
  // What the engine shares with the rest of the program: the network context it refreshes (the
  // timer copies it into new slots), the held-release record, the token refresh guard.
  std::shared_ptr<network::NetworkState> network;
  std::shared_ptr<db::HeldReleases> held_releases;
  // The slots the input hooks saw input in, which the timer notes.
  std::shared_ptr<const timer::SlotsWithInput> slots_with_input;
  std::shared_ptr<auth::TokenRefreshGuard> token_refresh;
  std::shared_ptr<crash::Client> crash_reports;  // where failures are reported; none: nowhere
};

// Builds the sync client (30-second limit, the client-type header) and spawns the loop and the
// maintenance; without a client neither runs in this process. Returns at once.
void start_sync_actor(SyncActorInputs in);

}  // namespace tembrel::sync
