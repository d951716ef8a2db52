// Milliseconds per monitor for the three steps of a screenshot, and for all three in a row (what
// one monitor's screenshot costs before its file is written): reading the pixels from the X
// display, scaling to 1280 px wide, JPEG encoding. Each step keeps what it keeps between a
// monitor's screenshots (the display connection and segment, the buffers, the scaler's weights),
// as the program does. The capture figures need an X display at least as large as the monitor, e.g.
//   TEMBREL_XVFB_SCREEN=3840x2160x24 scripts/desktop-run.sh build/default/screenshot_bench
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "platform/fake/fake_monitor_capture.hpp"
#include "platform/screen_capture.hpp"
#include "screenshot/jpeg.hpp"
#include "screenshot/scale.hpp"

namespace tembrel::screenshot {
namespace {

platform::Monitor bench_monitor(const benchmark::State& state) {
  return {"bench", 0, 0, static_cast<std::uint32_t>(state.range(0)), static_cast<std::uint32_t>(state.range(1))};
}

// The system capture, or none (the benchmark is skipped) without a display.
std::shared_ptr<platform::MonitorCapture> display_capture(benchmark::State& state) {
  if (std::getenv("DISPLAY")) return platform::make_system_monitor_capture();
  state.SkipWithError("no X display");
  return nullptr;
}

// Captures the monitor into `img`; false (and the benchmark skipped) when that fails.
bool capture_into(benchmark::State& state, platform::MonitorCapture& capture, platform::RgbaImage& img) {
  auto done = capture.capture(bench_monitor(state), img);
  if (!done) state.SkipWithError(done.error().c_str());
  return done.has_value();
}

void BM_Capture(benchmark::State& state) {
  auto capture = display_capture(state);
  platform::RgbaImage img;
  // The first capture of a monitor makes what the next ones reuse; it is not measured.
  if (!capture || !capture_into(state, *capture, img)) return;
  for (auto _ : state) {
    if (!capture_into(state, *capture, img)) return;
    benchmark::DoNotOptimize(img.pixels.data());
  }
}

void BM_Scale(benchmark::State& state) {
  const auto img = platform::fake::test_picture(static_cast<std::uint32_t>(state.range(0)),
                                                static_cast<std::uint32_t>(state.range(1)));
  StorageScaler scaler;
  scaler.scale(img);
  for (auto _ : state) {
    const auto& out = scaler.scale(img);
    benchmark::DoNotOptimize(out.pixels.data());
  }
}

void BM_Encode(benchmark::State& state) {
  // What is encoded is the stored picture: 1280 px wide after scaling.
  const auto img = scale_for_storage(platform::fake::test_picture(static_cast<std::uint32_t>(state.range(0)),
                                                                  static_cast<std::uint32_t>(state.range(1))));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto out = encode_jpeg(img);
    bytes = out ? out->size() : 0;
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["file_bytes"] = static_cast<double>(bytes);
}

void BM_CaptureScaleEncode(benchmark::State& state) {
  auto capture = display_capture(state);
  platform::RgbaImage img;
  StorageScaler scaler;
  if (!capture || !capture_into(state, *capture, img)) return;
  scaler.scale(img);
  for (auto _ : state) {
    if (!capture_into(state, *capture, img)) return;
    auto out = encode_jpeg(scaler.scale(img));
    benchmark::DoNotOptimize(out);
  }
}

#define MONITORS Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)
BENCHMARK(BM_Capture)->MONITORS;
BENCHMARK(BM_Scale)->MONITORS;
BENCHMARK(BM_Encode)->MONITORS;
BENCHMARK(BM_CaptureScaleEncode)->MONITORS;

}  // namespace
}  // namespace tembrel::screenshot
