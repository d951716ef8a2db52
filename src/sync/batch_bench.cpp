// How long one sync cycle spends preparing its request: building a 50-slot batch with 100 usage
// rows per slot from a real store, and writing the request body.
#include <benchmark/benchmark.h>

#include <chrono>

#include "api/sync/records.hpp"
#include "db/database.hpp"
#include "sync/batch.hpp"
#include "tests/support/temp_dir.hpp"
#include "util/testing/manual_clock.hpp"
#include "util/time_text.hpp"

namespace {

using namespace tembrel;

struct Store {
  testing::TempDir dir{"tembrel-batch-bench"};
  std::shared_ptr<util::ManualClock> clock = std::make_shared<util::ManualClock>(*util::parse_rfc3339("2024-03-06T00:00:00Z"));
  std::shared_ptr<db::Pool> pool;

  Store() {
    pool = db::open_database_in(dir.path(), clock).value();
    const auto base = *util::parse_rfc3339("2024-03-05T08:00:00Z");
    for (int i = 0; i < 50; ++i) {
      const auto start = base + std::chrono::minutes(10 * i);
      (void)pool->execute(
          "INSERT INTO time_slots (profile_id, project_id, started_at, ended_at, duration_secs, activity_percent, "
          "keyboard_percent, mouse_percent, tracked_secs, client_id, started_at_local_date) "
          "VALUES (1, 'project-1', ?, ?, 600, 55, 30, 25, 600, ?, '2024-03-05')",
          {util::format_rfc3339_secs(start), util::format_rfc3339_secs(start + std::chrono::minutes(10)),
           "00000000-0000-4000-8000-" + std::string(12 - std::to_string(i).size(), '0') + std::to_string(i)});
      const auto slot = std::get<std::int64_t>((**pool->fetch_optional("SELECT max(id) FROM time_slots"))[0]);
      for (int u = 0; u < 100; ++u)
        (void)pool->execute(
            "INSERT INTO app_usage (time_slot_id, app_name, window_title, url, duration_secs, started_at) "
            "VALUES (?, 'Browser', ?, ?, 6, ?)",
            {slot, "Quarterly report — draft " + std::to_string(u) + " — Team wiki",
             "https://wiki.example.com/spaces/team/pages/" + std::to_string(u) + "?tab=history&view=full",
             util::format_rfc3339_secs(start + std::chrono::seconds(6 * u))});
    }
  }
};

Store& store() {
  static Store s;
  return s;
}

const api::sync::ClientInfo kClient{"6f9619ff-8b86-4d11-b42d-00c04fc964ff", "1.0.36", "linux"};

void BM_BuildBatch(benchmark::State& state) {
  auto& s = store();
  for (auto _ : state) {
    auto batch = sync::build_sync_batch_now(*s.pool, 1, 300, *s.clock);
    benchmark::DoNotOptimize(batch);
  }
}
BENCHMARK(BM_BuildBatch)->Unit(benchmark::kMillisecond);

void BM_SerialiseBatch(benchmark::State& state) {
  auto& s = store();
  auto batch = sync::build_sync_batch_now(*s.pool, 1, 300, *s.clock).value();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto body = api::sync::sync_time_entries_body(kClient, batch.entries);
    bytes = body.size();
    benchmark::DoNotOptimize(body);
  }
  state.counters["body_bytes"] = static_cast<double>(bytes);
  state.counters["entries"] = static_cast<double>(batch.entries.size());
}
BENCHMARK(BM_SerialiseBatch)->Unit(benchmark::kMicrosecond);

void BM_BuildAndSerialise(benchmark::State& state) {
  auto& s = store();
  for (auto _ : state) {
    auto batch = sync::build_sync_batch_now(*s.pool, 1, 300, *s.clock).value();
    auto body = api::sync::sync_time_entries_body(kClient, batch.entries);
    benchmark::DoNotOptimize(body);
  }
}
BENCHMARK(BM_BuildAndSerialise)->Unit(benchmark::kMillisecond);

}  // namespace
