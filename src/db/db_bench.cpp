// Figures for the store: slot rows written through the pool (one per transaction and in
// batches) and the time to create and migrate a fresh store.
#include <benchmark/benchmark.h>

#include "db/database.hpp"
#include "support/store_rows.hpp"
#include "support/temp_dir.hpp"

namespace tembrel::db {
namespace {

// A closed ten-minute slot as the timer writes one.
tembrel::testing::SlotRow slot_row(std::int64_t i) {
  return tembrel::testing::SlotRow{}
      .project_id("project-1")
      .started_at("2024-03-05T10:00:00Z")
      .ended_at("2024-03-05T10:10:00Z")
      .duration_secs(600)
      .activity_percent(57)
      .client_id("client-" + std::to_string(i))
      .started_at_local_date("2024-03-05")
      .profile_id(1)
      .tracked_secs(540);
}

void BM_SlotInsertOnePerTransaction(benchmark::State& state) {
  tembrel::testing::TempDir dir;
  auto pool = open_database_in(dir.path(), util::system_clock());
  if (!pool) {
    state.SkipWithError(pool.error().text().c_str());
    return;
  }
  std::int64_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto row = slot_row(i++);
    state.ResumeTiming();
    auto c = (*pool)->acquire();
    auto tx = Transaction::begin(**c, true);
    auto id = tembrel::testing::insert(**c, row);
    benchmark::DoNotOptimize(id);
    (void)tx->commit();
  }
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SlotInsertOnePerTransaction)->UseRealTime();

void BM_SlotInsertBatched(benchmark::State& state) {
  const auto batch = state.range(0);
  tembrel::testing::TempDir dir;
  auto pool = open_database_in(dir.path(), util::system_clock());
  if (!pool) {
    state.SkipWithError(pool.error().text().c_str());
    return;
  }
  std::int64_t i = 0;
  std::vector<tembrel::testing::SlotRow> rows;
  for (auto _ : state) {
    state.PauseTiming();
    rows.clear();
    for (std::int64_t k = 0; k < batch; ++k) rows.push_back(slot_row(i++));
    state.ResumeTiming();
    auto c = (*pool)->acquire();
    auto tx = Transaction::begin(**c, true);
    tembrel::testing::RowWriter slots(**c, rows.front());
    for (const auto& row : rows) (void)slots.insert(row);
    (void)tx->commit();
  }
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * batch), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SlotInsertBatched)->Arg(10)->Arg(100)->Arg(1000)->UseRealTime();

void BM_OpenAndMigrateFreshStore(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto dir = std::make_unique<tembrel::testing::TempDir>();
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
