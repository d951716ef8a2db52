// CPU the activity listener uses on a real display with nobody at the keyboard, polling at its
// tracking rate (100 ms) and at its resting rate (1 s). Needs $DISPLAY (run it through
// scripts/listener-cpu-figures.sh). The measured span is TEMBREL_BENCH_SECONDS (default 60).
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/input.hpp"
#include "tracker/listener.hpp"

namespace {

using namespace std::chrono_literals;

double process_cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::chrono::seconds span() {
  const char* v = std::getenv("TEMBREL_BENCH_SECONDS");
  const long s = v ? std::strtol(v, nullptr, 10) : 60;
  return std::chrono::seconds{s > 0 ? s : 60};
}

void listener_cpu(benchmark::State& state, bool tracking) {
  tembrel::tracker::ActivityRecord record;
  record.tracking = tracking;
  tembrel::tracker::ListenerEnv env;
  env.open_poller = tembrel::platform::x11_input_poller_opener();
  env.clock = tembrel::util::system_clock();
  for (auto _ : state) {
    std::jthread listener([&](std::stop_token st) { tembrel::tracker::run_activity_listener(env, record, st); });
    std::this_thread::sleep_for(500ms);  // connected and polling
    const double cpu0 = process_cpu_seconds();
    const auto wall0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(span());
    const double cpu = process_cpu_seconds() - cpu0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    listener.request_stop();
    listener.join();
    state.SetIterationTime(wall);
    state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / wall;
    state.counters["cpu_ms"] = cpu * 1000.0;
  }
}

void BM_ListenerIdleTracking(benchmark::State& state) { listener_cpu(state, true); }
void BM_ListenerIdleResting(benchmark::State& state) { listener_cpu(state, false); }

BENCHMARK(BM_ListenerIdleTracking)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_ListenerIdleResting)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
