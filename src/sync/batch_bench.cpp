// How long one sync cycle spends preparing its request: building a 50-slot batch with 100 usage
// rows per slot from a real store, and writing the request body.
#include <benchmark/benchmark.h>

#include <chrono>

#include "api/sync/records.hpp"
#include "support/test_store.hpp"
#include "sync/batch.hpp"
#include "util/testing/manual_clock.hpp"
#include "util/time_text.hpp"

namespace {

using namespace tembrel;

struct Store {
  std::shared_ptr<util::ManualClock> clock = std::make_shared<util::ManualClock>(*util::parse_rfc3339("2024-03-06T00:00:00Z"));
  testing::TestStore store{clock, "tembrel-batch-bench"};
  std::shared_ptr<db::Pool> pool = store.shared_pool();

  Store() {
    const auto base = *util::parse_rfc3339("2024-03-05T08:00:00Z");
    for (int i = 0; i < 50; ++i) {
      const auto start = base + std::chrono::minutes(10 * i);
      const auto slot = store.insert(
          testing::SlotRow{}
              .profile_id(1)
              .project_id("project-1")
              .started_at(util::format_rfc3339_secs(start))
              .ended_at(util::format_rfc3339_secs(start + std::chrono::minutes(10)))
              .duration_secs(600)
              .activity_percent(55)
              .keyboard_percent(30)
              .mouse_percent(25)
              .tracked_secs(600)
              .client_id("00000000-0000-4000-8000-" + std::string(12 - std::to_string(i).size(), '0') + std::to_string(i))
              .started_at_local_date("2024-03-05"));
      std::vector<testing::UsageRow> usage;
      for (int u = 0; u < 100; ++u)
        usage.push_back(testing::UsageRow{}
                            .time_slot_id(slot)
                            .app_name("Browser")
                            .window_title("Quarterly report — draft " + std::to_string(u) + " — Team wiki")
                            .url("https://wiki.example.com/spaces/team/pages/" + std::to_string(u) + "?tab=history&view=full")
                            .duration_secs(6)
                            .started_at(util::format_rfc3339_secs(start + std::chrono::seconds(6 * u))));
      testing::insert_all(*pool, usage);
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
