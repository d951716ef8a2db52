// How long answering a window's files from the table takes: every answer decompresses anew.
#include <benchmark/benchmark.h>

#include "manifest/app_context.hpp"
#include "shell/assets.hpp"

namespace {

void BM_ServeEveryEntry(benchmark::State& state) {
  auto table = tembrel::manifest::embedded_assets();
  auto paths = table->paths();
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& p : paths) {
      auto served = tembrel::shell::serve_asset(*table, p);
      bytes += served ? served->bytes.size() : 0;
      benchmark::DoNotOptimize(served);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["entries"] = static_cast<double>(paths.size());
}
BENCHMARK(BM_ServeEveryEntry);

void BM_ServeRouteFallback(benchmark::State& state) {
  auto table = tembrel::manifest::embedded_assets();
  for (auto _ : state) benchmark::DoNotOptimize(tembrel::shell::serve_asset(*table, "/notes?project_id=17"));
}
BENCHMARK(BM_ServeRouteFallback);

}  // namespace
