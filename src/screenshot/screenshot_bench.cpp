// Milliseconds per monitor for the three steps of a screenshot: reading the pixels from the X
// display, scaling to 1280 px wide, JPEG encoding. The capture figures need an X display at least
// as large as the monitor, e.g.
//   TEMBREL_XVFB_SCREEN=3840x2160x24 scripts/desktop-run.sh build/default/screenshot_bench
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "platform/fake/fake_monitor_capture.hpp"
#include "platform/screen_capture.hpp"
#include "screenshot/jpeg.hpp"
#include "screenshot/scale.hpp"

namespace tembrel::screenshot {
namespace {

void BM_Capture(benchmark::State& state) {
  const auto w = static_cast<std::uint32_t>(state.range(0));
  const auto h = static_cast<std::uint32_t>(state.range(1));
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no X display");
    return;
  }
  auto capture = platform::make_system_monitor_capture();
  const platform::Monitor monitor{"bench", 0, 0, w, h};
  for (auto _ : state) {
    auto img = capture->capture(monitor);
    if (!img) {
      state.SkipWithError(img.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(img->pixels.data());
  }
}

void BM_Scale(benchmark::State& state) {
  const auto img = platform::fake::test_picture(static_cast<std::uint32_t>(state.range(0)),
                                                static_cast<std::uint32_t>(state.range(1)));
  for (auto _ : state) {
    auto out = scale_for_storage(img);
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

#define MONITORS Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)
BENCHMARK(BM_Capture)->MONITORS;
BENCHMARK(BM_Scale)->MONITORS;
BENCHMARK(BM_Encode)->MONITORS;

}  // namespace
}  // namespace tembrel::screenshot
