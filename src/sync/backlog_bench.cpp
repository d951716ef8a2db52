// What an offline backlog costs once the service is back, at 1x, 10x and 100x a week's work (a week
// = 40 h: 240 closed slots, about 5,000 usage rows, 240 screenshots with their files, notes and idle
// periods): the cycles run offline first, then online against the stand-in on loopback, with a real
// store, until every slot is up or a time limit is reached (TEMBREL_BACKLOG_BENCH_LIMIT_S, 300 s by
// default; a run cut short says so). Per size: wall time and this process's CPU per slot uploaded, the
// cycles' mean and longest time (the actor waits 30 s after each, so its spacing is 30 s plus that),
// and an offline cycle's time. A per-slot cost that stays flat from 1x to 100x means nothing the cycle
// does grows with the backlog.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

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
#include "util/time_text.hpp"
#include "util/unix_time.hpp"

namespace tembrel::sync {
namespace {

using nlohmann::json;
namespace rt = util::runtime;
using tembrel::testing::IdlePeriodRow;
using tembrel::testing::NoteRow;
using tembrel::testing::ScreenshotRow;
using tembrel::testing::SlotRow;
using tembrel::testing::UsageRow;

constexpr int kSlotsPerWeek = 240;
constexpr int kUsagePerSlot = 21;     // 5,040 a week
constexpr int kIdleEverySlots = 4;    // 60 idle periods a week
constexpr int kNotesPerWeek = 20;
constexpr std::size_t kShotBytes = 2048;

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::chrono::seconds time_limit() {
  const char* v = std::getenv("TEMBREL_BACKLOG_BENCH_LIMIT_S");
  return std::chrono::seconds(v ? std::atoi(v) : 300);
}

std::int64_t count(db::Pool& pool, const char* sql) {
  auto row = db::testing::fetch_optional(pool, sql);
  return row && *row ? std::get<std::int64_t>((**row)[0]) : 0;
}

// `weeks` weeks of closed work of `profile`, one slot after another up to SQLite's 'now'.
void write_backlog(tembrel::testing::TestStore& store, std::int64_t profile, int weeks) {
  const int n = kSlotsPerWeek * weeks;
  const auto now = util::parse_rfc3339(*store.text("SELECT strftime('%Y-%m-%dT%H:%M:%SZ', 'now', '-1 hours')"));
  const auto first = *now - std::chrono::seconds(600) * n;
  const auto today = *store.text("SELECT date('now')");
  const auto shots_dir = store.dir() / "screens";
  std::filesystem::create_directories(shots_dir);
  std::vector<SlotRow> slots;
  for (int i = 0; i < n; ++i) {
    const auto start = first + std::chrono::seconds(600) * i;
    slots.push_back(sync::testing::closed_work_slot(profile, start, today).tracked_secs(500));
  }
  const auto ids = tembrel::testing::insert_all(store.pool(), slots);
  std::vector<UsageRow> usage;
  std::vector<ScreenshotRow> shots;
  std::vector<IdlePeriodRow> idle;
  const std::string jpeg(kShotBytes, 'j');
  for (int i = 0; i < n; ++i) {
    const auto start = first + std::chrono::seconds(600) * i;
    for (int u = 0; u < kUsagePerSlot; ++u)
      usage.push_back(UsageRow{}
                          .time_slot_id(ids[i])
                          .app_name(u % 3 ? "Editor" : "Browser")
                          .window_title("notes-" + std::to_string(u) + ".txt")
                          .duration_secs(600 / kUsagePerSlot)
                          .started_at(util::format_rfc3339_offset(start + std::chrono::seconds(28 * u))));
    const auto path = shots_dir / (std::to_string(i) + ".jpg");
    std::ofstream(path, std::ios::binary) << jpeg;
    shots.push_back(ScreenshotRow{}
                        .time_slot_id(ids[i])
                        .file_path(path.string())
                        .taken_at(util::format_rfc3339_offset(start + std::chrono::seconds(300))));
    if (i % kIdleEverySlots == 0)
      idle.push_back(IdlePeriodRow{}
                         .time_slot_id(ids[i])
                         .started_at(util::format_rfc3339_secs(start + std::chrono::seconds(60)))
                         .ended_at(util::format_rfc3339_secs(start + std::chrono::seconds(180)))
                         .duration_secs(120));
  }
  std::vector<NoteRow> notes;
  for (int i = 0; i < kNotesPerWeek * weeks; ++i)
    notes.push_back(NoteRow{}.profile_id(profile).project_id("project-1").content("note " + std::to_string(i)).created_at(
        util::format_rfc3339_secs(first + std::chrono::seconds(600) * (i * kSlotsPerWeek / kNotesPerWeek))));
  tembrel::testing::insert_all(store.pool(), usage);
  tembrel::testing::insert_all(store.pool(), shots);
  tembrel::testing::insert_all(store.pool(), idle);
  tembrel::testing::insert_all(store.pool(), notes);
}

void BM_OfflineBacklogUpload(benchmark::State& state) {
  const int weeks = static_cast<int>(state.range(0));
  tembrel::testing::DevService svc;
  rt::Runtime runtime;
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
                           {issued["access_token"], issued["refresh_token"], util::unix_seconds(*clock) + 7200});
    write_backlog(test_store, profile, weeks);
    auto client = *api::HttpClient::build({std::chrono::seconds(30), api::client_type_headers()});
    rt::AsyncMutex lock;
    platform::fake::FakeNetworkRoutes routes;
    CycleEnv env;
    env.pool = pool;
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

    // Offline: nothing listens on the service's address.
    env.api = std::make_shared<api::sync::HttpSyncApi>(api::ApiConfig{"http://127.0.0.1:1/api/v1"});
    bool online = false;
    constexpr int kOfflineCycles = 5;
    const auto off_start = std::chrono::steady_clock::now();
    for (int i = 0; i < kOfflineCycles; ++i) (void)rt::block_on(runtime, run_sync_cycle(env, online, 0));
    const double offline_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - off_start).count() / kOfflineCycles;

    // Back online.
    env.api = std::make_shared<api::sync::HttpSyncApi>(api::ApiConfig{svc.api_base()});
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = cpu_seconds();
    const auto limit = time_limit();
    int cycles = 0;
    double longest_ms = 0;
    bool cut_short = false;
    while (count(*pool, "SELECT COUNT(*) FROM time_slots WHERE synced = 0") > 0) {
      if (std::chrono::steady_clock::now() - start > limit) {
        cut_short = true;
        break;
      }
      const auto c0 = std::chrono::steady_clock::now();
      (void)rt::block_on(runtime, run_sync_cycle(env, online, 0));
      longest_ms = std::max(longest_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - c0).count());
      ++cycles;
    }
    const double wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const double cpu_ms = (cpu_seconds() - cpu_start) * 1000.0;
    state.PauseTiming();

    const auto slots = kSlotsPerWeek * weeks;
    const auto up = count(*pool, "SELECT COUNT(*) FROM time_slots WHERE synced = 1");
    const auto shots_up = count(*pool, "SELECT COUNT(*) FROM screenshots WHERE synced = 1");
    const auto idle_up = count(*pool, "SELECT COUNT(*) FROM idle_periods WHERE synced = 1");
    const auto per = up > 0 ? static_cast<double>(up) : 1.0;
    std::printf(
        "%3dx: %lld of %d slots up (%lld screenshots, %lld idle periods) in %d cycles%s; per slot %.2f ms wall, %.2f ms "
        "CPU; a cycle %.0f ms on average, %.0f ms at most (spacing 30 s + that); an offline cycle %.2f ms\n",
        weeks, static_cast<long long>(up), slots, static_cast<long long>(shots_up), static_cast<long long>(idle_up),
        cycles, cut_short ? " (cut short by the time limit)" : "", wall_ms / per, cpu_ms / per,
        cycles ? wall_ms / cycles : 0.0, longest_ms, offline_ms);
    std::fflush(stdout);
    state.counters["slots_up"] = static_cast<double>(up);
    state.counters["ms_per_slot"] = wall_ms / per;
    state.counters["cpu_ms_per_slot"] = cpu_ms / per;
    state.counters["cycle_ms"] = cycles ? wall_ms / cycles : 0.0;
    state.counters["cycle_ms_max"] = longest_ms;
    state.counters["offline_cycle_ms"] = offline_ms;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OfflineBacklogUpload)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace tembrel::sync
