#pragma once
// The application tracker: every 5 seconds, while the timer runs with an open slot and the
// organisation tracks applications, one sample of what is in front counts 5 seconds for its
// (application, title, address) in the open slot's pending usage, which is written to the
// store every 12 recorded samples, at a change of slot, when tracking is switched off and when
// the timer asks for it before it closes a slot.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>

#include "app_tracker/os_sampler.hpp"
#include "app_tracker/usage.hpp"
#include "db/models/runtime_settings.hpp"
#include "db/pool.hpp"
#include "timer/activity_record.hpp"
#include "timer/timer_handle.hpp"
#include "util/clock.hpp"
#include "util/wall_offset.hpp"
#include "util/runtime/notify_fwd.hpp"

namespace tembrel::crash {
class Client;
}

namespace tembrel::app_tracker {

inline constexpr std::chrono::seconds APP_TRACKER_PERIOD{5};
inline constexpr std::chrono::seconds SAMPLE_ANSWER_WAIT{3};
inline constexpr std::int64_t SAMPLE_SECS = 5;
inline constexpr std::uint64_t SAMPLES_PER_FLUSH = 12;
// A sample counts only with keyboard or mouse input at most this many seconds ago.
inline constexpr std::int64_t MAX_INPUT_AGE_SECS = 5;

enum class SampleError { Os, Busy, Timeout, WorkerGone };
std::string_view sample_error_name(SampleError e);

struct AppTrackerInputs {
  std::shared_ptr<db::Pool> pool;
  timer::AtomicFlag running;
  std::shared_ptr<timer::OpenSlotIdCell> open_slot;
  std::shared_ptr<db::models::RuntimeSettings> settings;
  std::shared_ptr<timer::ActiveAppCell> current_app;
  std::shared_ptr<util::runtime::Notify> app_usage_flush;
  std::shared_ptr<util::runtime::Notify> app_usage_flushed;
  // Only its last-activity second is read.
  std::shared_ptr<timer::ActivityRecord> activity;
  std::shared_ptr<const util::Clock> clock;
  // The timer's time line: usage rows start on it (none: on the wall clock).
  std::shared_ptr<const util::WallOffset> wall_offset;
  std::chrono::nanoseconds answer_wait = SAMPLE_ANSWER_WAIT;
  // Starts the sampler thread (default: start_os_sampler with the clock and the crash reports).
  std::function<std::optional<SampleSender>()> start_sampler;
  std::shared_ptr<crash::Client> crash_reports;  // where a failing helper is reported; none: nowhere
};

class AppTracker {
 public:
  // Logs the start and starts the sampler.
  explicit AppTracker(AppTrackerInputs inputs);

  // One pass of the loop; `flush_requested` when the timer's flush request started it.
  void pass(bool flush_requested);

  const PendingUsage& pending() const { return pending_; }
  std::uint64_t samples_since_flush() const { return samples_since_flush_; }
  std::uint64_t consecutive_failures() const { return failures_; }

 private:
  std::expected<WindowSample, SampleError> ask_sample();
  bool flush_to(std::int64_t slot);

  AppTrackerInputs in_;
  std::optional<SampleSender> sampler_;
  PendingUsage pending_;
  std::optional<std::int64_t> previous_slot_;
  std::uint64_t tick_count_ = 0;
  std::uint64_t samples_since_flush_ = 0;
  std::uint64_t failures_ = 0;
  bool logged_ = false;
  bool last_running_ = false;
  std::optional<std::int64_t> last_slot_;
  bool tracking_was_enabled_ = true;
};

// Runs the tracker on the calling thread for the life of the process: each pass starts at the
// next 5-second tick (the first at once; missed ticks are skipped) or at the timer's flush
// request, whichever comes first (both ready: chosen at random; the loser stays pending).
// Returns only when `stop` is requested (the pass under way ends first).
void run_app_tracker_actor(AppTrackerInputs inputs, std::stop_token stop = {});

}  // namespace tembrel::app_tracker
