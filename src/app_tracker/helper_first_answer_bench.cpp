// Figures for the helper program: how long its first answer takes from the moment the request is
// written, on a fresh session bus (whose accessibility bus has yet to be started), on an idle and
// on a loaded machine. The client gives a helper 2 s, its start-up included.
#include <benchmark/benchmark.h>

#include "app_tracker/sampling/helper_protocol.hpp"
#include "app_tracker/testing/helper_program.hpp"
#include "support/session_bus.hpp"
#include "support/temp_dir.hpp"

namespace tembrel::app_tracker {
namespace {

void BM_HelperFirstAnswerOnAFreshSessionBus(benchmark::State& state) {
  const bool loaded = state.range(0) != 0;
  double slowest = 0;
  for (auto _ : state) {
    tembrel::testing::TempDir dir;
    tembrel::testing::SessionBus session;
    std::optional<testing::MachineLoad> load;
    if (loaded) load.emplace();
    testing::RunningHelperProgram helper(dir / "stderr", {"-u", "DISPLAY", "-u", "AT_SPI_BUS_ADDRESS",
                                                          "DBUS_SESSION_BUS_ADDRESS=" + session.address()});
    const auto asked = std::chrono::steady_clock::now();
    if (!helper.send(sampling::HELPER_REQUEST_LINE) || !helper.next_line(std::chrono::seconds{30})) {
      state.SkipWithError("no answer");
      return;
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    slowest = std::max(slowest, took);
    state.SetIterationTime(took);
  }
  state.counters["slowest_ms"] = slowest * 1000;
}
BENCHMARK(BM_HelperFirstAnswerOnAFreshSessionBus)
    ->ArgName("loaded")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tembrel::app_tracker
