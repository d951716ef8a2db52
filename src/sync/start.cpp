#include "sync/start.hpp"

#include "api/sync/sync_api.hpp"
#include "sync/actor.hpp"
#include "sync/cycle.hpp"
#include "sync/maintenance.hpp"
#include "sync/settlement.hpp"
#include "util/log.hpp"
#include "util/runtime/runtime.hpp"

namespace tembrel::sync {

void start_sync_actor(SyncActorInputs in) {
  auto client = api::HttpClient::build({std::chrono::seconds(30), api::client_type_headers()});
  if (!client) {
    log::error(kLogTarget, "[sync] failed to build HTTP client: {}", client.error().text());
    return;
  }
  // Everything the loop's cycles share lives as long as the process.
  struct Owned {
    explicit Owned(api::HttpClient c) : client(std::move(c)) {}
    api::HttpClient client;
    util::runtime::AsyncMutex refresh_lock;
    std::shared_ptr<util::runtime::Notify> wake = std::make_shared<util::runtime::Notify>();
    CycleEnv cycle;
  };
  auto owned = std::make_shared<Owned>(std::move(*client));
  std::shared_ptr<const api::sync::SyncApi> sync_api = std::make_shared<api::sync::HttpSyncApi>(in.api);

  auto& c = owned->cycle;
  c.pool = in.pool;
  c.api = sync_api;
  c.client = &owned->client;
  c.api_base_url = in.api.api_base_url;
  c.refresh_lock = &owned->refresh_lock;
  c.tokens.pool = in.pool;
  c.tokens.store = in.store;
  c.tokens.clock = in.clock;
  c.tokens.refresh = [sync_api](std::string token) { return sync_api->refresh_access_token(std::move(token)); };
  c.tokens.expire_session = in.expire_session;
  c.tokens.guard = in.token_refresh;
  c.tokens.crash_reports = in.crash_reports;
  c.emit_all = in.emit_all;
  c.device_id = in.device_id;
  c.routes = in.routes;
  c.clock = in.clock;
  c.ahead_of_clock = std::make_shared<SlotsAheadOfClock>();
  c.slots_with_input = in.slots_with_input;
  c.network = in.network;
  c.held_releases = in.held_releases;
  c.crash_reports = in.crash_reports;

  if (in.sync_wake) owned->wake = in.sync_wake;  // the timer signals the loop directly

  SyncLoopEnv loop;
  loop.timers = in.timers;
  loop.probe = [owned, sync_api]() { return sync_api->connectivity_probe(owned->client); };
  loop.cycle = [owned](bool& last_online, std::uint32_t failures) {
    return run_sync_cycle(owned->cycle, last_online, failures);
  };
  loop.online_status = in.online_status;
  loop.emit_all = in.emit_all;
  loop.wake = owned->wake.get();
  loop.rounds = in.sync_rounds;
  loop.check_gui_handles = in.check_gui_handles;
  util::runtime::spawn_detached(in.executor, run_sync_loop(std::move(loop)), "run_sync_loop");

  MaintenanceEnv maintenance;
  maintenance.pool = in.pool;
  maintenance.app_data_dir = [folders = in.folders] { return folders->app_data_dir(); };
  maintenance.open_slot_id = in.open_slot_id;
  maintenance.clock = in.clock;
  maintenance.crash_reports = in.crash_reports;
  util::runtime::spawn_detached(in.executor, run_hourly_maintenance(std::move(maintenance), *in.timers),
                                "run_hourly_maintenance");
}

}  // namespace tembrel::sync
