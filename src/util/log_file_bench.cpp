// Lines per second through the log-file target (compose, lock, write, flush per record).
#include "util/log_file.hpp"

#include "support/temp_dir.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace tembrel;

void BM_LogFileSinkLines(benchmark::State& state) {
  testing::TempDir tmp("tembrel-bench");
  auto file = log::RotatingLogFile::open({.directory = tmp / "logs"});
  if (!file) {
    state.SkipWithError(file.error().message.c_str());
    return;
  }
  log::LogFileSink sink(std::move(*file));
  const log::Record rec{log::Level::Info, "tembrel_lib::sync::actor",
                        "[sync] uploaded batch of 12 slots in 143 ms (next in 60 s)"};
  for (auto _ : state) sink.write(rec);
  state.counters["lines/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LogFileSinkLines)->Unit(benchmark::kMicrosecond);

void BM_LogLineFormat(benchmark::State& state) {
  const log::Record rec{log::Level::Warn, "audit", "SENTRY_EVENT id=0d7a2c1e-6b8f-4a53-9e21-3c5f7d9b1a04 level=error kind=std::runtime_error"};
  const auto at = util::system_clock()->now_utc();
  for (auto _ : state) benchmark::DoNotOptimize(log::format_log_line(at, rec));
  state.counters["lines/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LogLineFormat);

}  // namespace
