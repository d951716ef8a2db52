// A day in the life of the timer: 24 simulated hours of ticks with synthetic activity, on a real
// store. Prints the slots written, the store's size on disk and the CPU time per simulated hour.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <random>

#include "db/models/runtime_settings.hpp"
#include "db/database.hpp"
#include "db/testing/raw_rows.hpp"
#include "tests/support/temp_dir.hpp"
#include "timer/actor.hpp"
#include "timer/testing/recording_timer_ui.hpp"
#include "util/log.hpp"
#include "util/testing/manual_clock.hpp"
#include "util/testing/scoped_local_zone.hpp"
#include "util/time_text.hpp"

namespace {

using namespace tembrel;

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::uintmax_t store_bytes(const std::filesystem::path& dir) {
  std::uintmax_t total = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.is_regular_file()) total += e.file_size();
  return total;
}

void BM_TimerSoak24Hours(benchmark::State& state) {
  constexpr int kHours = 24;
  for (auto _ : state) {
    tembrel::testing::TempDir dir("tembrel-soak");
    util::ScopedLocalZone zone("Europe/Berlin");
    auto clock = std::make_shared<util::ManualClock>(*util::parse_rfc3339("2024-03-05T20:00:00Z"));
    auto pool = db::open_database_in(dir.path(), clock);
    if (!pool) {
      state.SkipWithError(pool.error().text().c_str());
      return;
    }
    auto cells = timer::make_timer_cells();
    auto ui = std::make_shared<timer::RecordingTimerUi>();
    ui->set_capacity(16);
    timer::TimerActorInputs in;
    in.pool = *pool;
    in.clock = clock;
    in.ui = ui;
    in.activity = cells.activity;
    in.settings = std::make_shared<db::models::RuntimeSettings>(db::models::default_tracking_settings());
    in.handle = cells.handle;
    in.open_slot_id = cells.open_slot_id;
    in.app_usage_flush = cells.app_usage_flush;
    in.app_usage_flushed = cells.app_usage_flushed;
    in.flush_wait = std::chrono::milliseconds{0};
    in.load_profile_id = [] { return std::int64_t{1}; };
    in.network = std::make_shared<network::NetworkState>();
    timer::TimerActor actor(in);
    actor.start_up();
    log::set_level(log::Level::Warn);  // the day's INFO lines would dominate the figures

    std::mt19937 rng{42};
    std::bernoulli_distribution typing{0.6}, mousing{0.4};
    const double cpu_before = cpu_seconds();
    actor.on_message(timer::TimerCommand::start("soak-project"));
    for (int s = 0; s < kHours * 3600; ++s) {
      // What the tracker actor would count for this second.
      const bool k = typing(rng), m = mousing(rng);
      cells.activity->total_seconds.fetch_add(1);
      if (k || m) {
        cells.activity->active_seconds.fetch_add(1);
        cells.activity->last_activity_secs.store(static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(clock->now_utc().time_since_epoch()).count()));
      }
      if (k) cells.activity->keyboard_active_seconds.fetch_add(1);
      if (m) cells.activity->mouse_active_seconds.fetch_add(1);
      clock->advance(std::chrono::seconds{1});
      actor.on_tick(clock->now_utc());
      // Now and then the member stops and starts again.
      if (s % 7200 == 7199) {
        actor.on_message(timer::TimerCommand::stop());
        actor.on_message(timer::TimerCommand::start("soak-project"));
      }
    }
    actor.on_message(timer::TimerCommand::stop());
    const double cpu = cpu_seconds() - cpu_before;
    log::set_level(log::Level::Info);

    auto count = db::testing::fetch_optional(**pool, "SELECT COUNT(*) FROM time_slots");
    (void)db::checkpoint_wal(**pool);
    state.counters["slots_written"] =
        static_cast<double>(count && *count ? std::get<std::int64_t>((**count)[0]) : -1);
    state.counters["db_bytes"] = static_cast<double>(store_bytes(dir.path()));
    state.counters["cpu_ms_per_sim_hour"] = cpu * 1000.0 / kHours;
    (*pool)->close();
  }
}
BENCHMARK(BM_TimerSoak24Hours)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
