#pragma once
// Whole sync cycles against the service stand-in: a real store with a signed-in profile, real
// HTTP, the cycle's environment as the sync actor builds it, and what the stand-in received.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/client.hpp"
#include "api/sync/sync_api.hpp"
#include "app/session/expire.hpp"
#include "app/session/testing/account_cells.hpp"
#include "app/settings_manifest/settings_manifest.hpp"
#include "auth/refresh_guard.hpp"
#include "crash/client.hpp"
#include "db/held_release.hpp"
#include "db/models/user.hpp"
#include "network/snapshot.hpp"
#include "platform/fake/fake_network_routes.hpp"
#include "platform/testing/fixed_folders.hpp"
#include "support/dev_service.hpp"
#include "sync/cycle.hpp"
#include "support/test_store.hpp"
#include "sync/testing/slots.hpp"
#include "util/runtime/runtime.hpp"
#include "util/testing/manual_clock.hpp"
#include "util/unix_time.hpp"

namespace tembrel::sync::cycle_testing {

using namespace std::chrono_literals;
using nlohmann::json;
namespace rt = util::runtime;

struct CycleTest : ::testing::Test {
  tembrel::testing::DevService svc;
  tembrel::testing::TestStore store;
  std::shared_ptr<util::ManualClock> clock = std::make_shared<util::ManualClock>(util::SystemClock().now_utc());
  api::HttpClient client = *api::HttpClient::build({30s, api::client_type_headers()});
  std::shared_ptr<api::sync::HttpSyncApi> sync_api;
  rt::AsyncMutex refresh_lock;
  platform::fake::FakeNetworkRoutes routes;
  std::vector<std::pair<std::string, std::string>> events;
  std::shared_ptr<app::state::SignedIn> signed_in = std::make_shared<app::state::SignedIn>(true);
  std::int64_t profile = 0;
  std::string access, refresh;
  rt::Runtime runtime;
  std::shared_ptr<SlotsAheadOfClock> ahead_of_clock = std::make_shared<SlotsAheadOfClock>();
  std::shared_ptr<crash::Client> crash_reports;
  // What the engine shares with the account side, as the program's process state holds it.
  app::session::AccountCells cells = app::session::testing::fresh_account_cells();
  std::shared_ptr<app::settings_manifest::SettingsWrites> settings_writes =
      std::make_shared<app::settings_manifest::SettingsWrites>();

  CycleTest() : sync_api(std::make_shared<api::sync::HttpSyncApi>(api::ApiConfig{svc.api_base()})) {
    auto issued = json::parse(svc.control("account/issue").body);
    access = issued["access_token"];
    refresh = issued["refresh_token"];
    profile = store.sign_in({}, {access, refresh, util::unix_seconds(*clock) + 3600});
  }

  CycleEnv env(std::string api_base = {}) {
    CycleEnv e;
    e.pool = store.shared_pool();
    e.api = api_base.empty() ? sync_api : std::make_shared<api::sync::HttpSyncApi>(api::ApiConfig{api_base});
    e.client = &client;
    e.api_base_url = api_base.empty() ? svc.api_base() : api_base;
    e.refresh_lock = &refresh_lock;
    e.tokens.pool = store.shared_pool();
    e.tokens.store = &store.auth();
    e.tokens.clock = clock;
    e.tokens.refresh = [api = e.api](std::string t) { return api->refresh_access_token(std::move(t)); };
    e.tokens.guard = cells.token_refresh;
    e.tokens.crash_reports = crash_reports;
    e.tokens.expire_session = [this]() {
      app::session::AccountEnv a;
      a.cells = cells;
      a.pool = store.shared_pool();
      a.store = &store.auth();
      a.signed_in = signed_in;
      a.emit_all = [this](std::string_view ev, const nlohmann::json& p) { events.emplace_back(ev, p.dump()); };
      return app::session::expire_session(a);
    };
    e.emit_all = [this](std::string_view ev, const nlohmann::ordered_json& p) { events.emplace_back(ev, p.dump()); };
    e.device_id = [folders = std::make_shared<platform::FixedFolders>(store.dir().path()), clock = clock,
                   writes = settings_writes] {
      return app::settings_manifest::ensure_device_id(*writes, *folders, *clock);
    };
    e.routes = std::shared_ptr<const platform::NetworkRoutes>(&routes, [](const platform::NetworkRoutes*) {});
    e.clock = clock;
    e.ahead_of_clock = ahead_of_clock;
    e.network = cells.network;
    e.held_releases = cells.held_releases;
    e.crash_reports = crash_reports;
    return e;
  }

  bool cycle(std::uint32_t failures_before = 0, std::string api_base = {}) {
    bool online = true;
    return rt::block_on(runtime, run_sync_cycle(env(api_base), online, failures_before));
  }

  // A pending slot of the profile's, `started` and `ended` before SQLite's 'now'.
  std::int64_t slot(std::optional<std::string> client_id = std::nullopt, std::string started = "-40 minutes",
                    std::string ended = "-30 minutes") {
    return store.insert(mine().started_at(tembrel::testing::sqlite_now(started))
                            .ended_at(tembrel::testing::sqlite_now(ended))
                            .client_id(client_id));
  }
  // The profile's slot of ten minutes ago.
  testing::SlotRow mine() { return testing::ten_minutes_ago().profile_id(profile).project_id("project-1"); }
  void script(const json& entry) { ASSERT_EQ(svc.control("script", entry.dump()).status, 200); }
  json state() { return json::parse(svc.control_get("sync/state").body); }
  std::vector<json> posts(const std::string& path) {
    std::vector<json> out;
    const auto all = json::parse(svc.control_get("requests").body);
    for (const auto& r : all["requests"])
      if (r["path"] == "/api/v1" + path) out.push_back(r);
    return out;
  }
  std::int64_t synced_state(std::int64_t id) { return store.count("SELECT synced FROM time_slots WHERE id = ?", {id}); }
  std::int64_t attempts(std::int64_t id) { return store.count("SELECT sync_attempts FROM time_slots WHERE id = ?", {id}); }
  std::optional<std::string> reason(std::int64_t id) {
    return store.text("SELECT closed_reason FROM time_slots WHERE id = ?", {id});
  }
  // Crash reports of the cycles from here on go to the stand-in.
  void report_crashes() {
    auto started = crash::Client::start({.dsn = "http://testkey@127.0.0.1:" + std::to_string(svc.port()) + "/42",
                                         .clock = util::system_clock()});
    ASSERT_TRUE(started);
    crash_reports = *started;
  }
  // The events the stand-in has received so far.
  json crash_events() {
    if (crash_reports) (void)crash_reports->flush(10s);
    return json::parse(svc.control_get("crash/events").body)["events"];
  }
  bool emitted(const std::string& name, const std::string& payload) {
    return std::find(events.begin(), events.end(), std::pair{name, payload}) != events.end();
  }
};

}  // namespace tembrel::sync::cycle_testing
