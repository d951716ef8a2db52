// Figures for the store: slot rows written through the pool (one per transaction and in
// batches) and the time to create and migrate a fresh store.
#include <benchmark/benchmark.h>

#include "db/database.hpp"
#include "support/temp_dir.hpp"

namespace tembrel::db {
namespace {

constexpr std::string_view kInsertSlot =
    "INSERT INTO time_slots (project_id, started_at, ended_at, duration_secs, activity_percent, synced, client_id, "
    "started_at_local_date, profile_id, tracked_secs) VALUES (?, ?, ?, 600, 57, 0, ?, '2024-03-05', 1, 540)";

std::vector<Value> slot_values(std::int64_t i) {
  return {std::string("project-1"), std::string("2024-03-05T10:00:00Z"), std::string("2024-03-05T10:10:00Z"),
          "client-" + std::to_string(i)};
}

void BM_SlotInsertOnePerTransaction(benchmark::State& state) {
  testing::TempDir dir;
  auto pool = open_database_in(dir.path(), util::system_clock());
  if (!pool) {
    state.SkipWithError(pool.error().text().c_str());
    return;
  }
  std::int64_t i = 0;
  for (auto _ : state) {
    auto c = (*pool)->acquire();
    auto tx = Transaction::begin(**c, true);
    auto r = (*c)->execute(kInsertSlot, slot_values(i++));
    benchmark::DoNotOptimize(r);
    (void)tx->commit();
  }
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SlotInsertOnePerTransaction)->UseRealTime();

void BM_SlotInsertBatched(benchmark::State& state) {
  const auto batch = state.range(0);
  testing::TempDir dir;
  auto pool = open_database_in(dir.path(), util::system_clock());
  if (!pool) {
    state.SkipWithError(pool.error().text().c_str());
    return;
  }
  std::int64_t i = 0;
  for (auto _ : state) {
    auto c = (*pool)->acquire();
    auto tx = Transaction::begin(**c, true);
    auto st = (*c)->prepare(kInsertSlot);
    for (std::int64_t k = 0; k < batch; ++k) {
      (void)st->bind_all(slot_values(i++));
      (void)st->run();
      st->reset();
    }
    (void)tx->commit();
  }
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * batch), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SlotInsertBatched)->Arg(10)->Arg(100)->Arg(1000)->UseRealTime();

void BM_OpenAndMigrateFreshStore(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto dir = std::make_unique<testing::TempDir>();
    state.ResumeTiming();
    auto pool = open_database_in(dir->path(), util::system_clock());
    if (!pool) {
      state.SkipWithError(pool.error().text().c_str());
      return;
    }
    state.PauseTiming();
    pool->reset();
    dir.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenAndMigrateFreshStore)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tembrel::db
