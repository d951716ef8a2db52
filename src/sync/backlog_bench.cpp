// How long an offline backlog of 1,000 closed slots with usage takes to reach the service once
// it is back, and how many requests that costs (stand-in on loopback, real store).
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "api/client.hpp"
#include "api/sync/sync_api.hpp"
#include "auth/refresh_guard.hpp"
#include "db/testing/raw_rows.hpp"
#include "platform/fake/fake_network_routes.hpp"
#include "support/dev_service.hpp"
#include "support/test_store.hpp"
#include "sync/cycle.hpp"
#include "sync/testing/slots.hpp"
#include "util/runtime/runtime.hpp"
#include "util/testing/manual_clock.hpp"
#include "util/unix_time.hpp"

namespace tembrel::sync {
namespace {

using nlohmann::json;
namespace rt = util::runtime;

void BM_OfflineBacklogUpload(benchmark::State& state) {
  tembrel::testing::DevService svc;
  rt::Runtime runtime;
  std::int64_t requests = 0, cycles = 0;
  for (auto _ : state) {
    state.PauseTiming();
    (void)svc.control("reset");
    tembrel::testing::TestStore test_store;
    auto pool = test_store.shared_pool();
    const auto& store = test_store.auth();
    auto issued = json::parse(svc.control("account/issue").body);
    auto clock = std::make_shared<util::ManualClock>(util::SystemClock().now_utc());
    const auto profile =
        test_store.sign_in(tembrel::testing::ProfileRow{}.name("M").last_used_at(std::nullopt),
                           {issued["access_token"], issued["refresh_token"], util::unix_seconds(*clock) + 3600});
    testing::offline_backlog(*pool, profile, 300);
    auto client = *api::HttpClient::build({std::chrono::seconds(30), api::client_type_headers()});
    rt::AsyncMutex lock;
    platform::fake::FakeNetworkRoutes routes;
    CycleEnv env;
    env.pool = pool;
    env.api = std::make_shared<api::sync::HttpSyncApi>(api::ApiConfig{svc.api_base()});
    env.client = &client;
    env.api_base_url = svc.api_base();
    env.refresh_lock = &lock;
    env.tokens.pool = pool;
    env.tokens.store = &store;
    env.tokens.clock = clock;
    env.device_id = [] { return DeviceIdResult("bench-device"); };
    env.routes = std::shared_ptr<const platform::NetworkRoutes>(&routes, [](const platform::NetworkRoutes*) {});
    env.clock = clock;
    env.tokens.guard = std::make_shared<auth::TokenRefreshGuard>();
    env.network = std::make_shared<network::NetworkState>();
    env.held_releases = std::make_shared<db::HeldReleases>();
    state.ResumeTiming();

    bool online = true;
    for (;;) {
      auto left = db::testing::fetch_optional(*pool, "SELECT COUNT(*) FROM time_slots WHERE synced = 0");
      if (!left || !*left || std::get<std::int64_t>((**left)[0]) == 0) break;
      (void)rt::block_on(runtime, run_sync_cycle(env, online, 0));
      ++cycles;
    }

    state.PauseTiming();
    requests += json::parse(svc.control_get("requests").body)["requests"].size();
    state.ResumeTiming();
  }
  state.counters["requests"] = benchmark::Counter(static_cast<double>(requests), benchmark::Counter::kAvgIterations);
  state.counters["cycles"] = benchmark::Counter(static_cast<double>(cycles), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_OfflineBacklogUpload)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace tembrel::sync
