#pragma once
// The screenshot actor: once a second it looks at the timer, and while the timer runs it counts
// tracked seconds in chunks of 600, plans each chunk's shots and takes them when they fall due;
// a Stop that ends a chunk of 30 or more seconds without a stored screenshot takes one more.
// While the timer is stopped it waits instead of looking.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/models/runtime_settings.hpp"
#include "screenshot/capture_store.hpp"
#include "screenshot/plan.hpp"
#include "util/runtime/gate_fwd.hpp"
#include "util/runtime/task.hpp"
#include "util/runtime/timers.hpp"

namespace tembrel::screenshot {

inline constexpr std::uint64_t STOP_SHOT_MIN_SECS = 30;

struct DueShot {
  std::string label;  // "offset {}s" or "stop"
  std::int64_t slot_id = 0;
  bool stop_shot = false;
};

// The actor's decisions, without time or I/O: the loop feeds it one tick at a time and takes
// the shots it hands back.
class ScreenshotSchedule {
 public:
  // The steps of a tick up to its shots. `running` and `settings` are this tick's readings;
  // `open_slot` is the open slot's id, read only while the timer runs. Returns the shots to take
  // now, in order (when the timer has just stopped: the stop-shot, if one is due).
  std::vector<DueShot> on_tick(bool running, const db::models::TrackingSettings& settings,
                               std::optional<std::int64_t> open_slot, std::atomic<bool>& stop_requested);
  // A shot of this tick has ended; `stored` when it stored at least one row.
  void on_shot_done(const DueShot& shot, bool stored);
  // Ends the tick: after a stop, clears the session once its stop-shot is done.
  void end_tick();

  std::uint64_t chunk_elapsed() const { return chunk_elapsed_; }
  const Plan& planned_offsets() const { return planned_offsets_; }
  bool shot_taken() const { return shot_taken_; }
  std::optional<std::int64_t> slot_id() const { return slot_id_; }

 private:
  void draw(const db::models::TrackingSettings& settings, std::string_view reason);
  void handle_stop(const db::models::TrackingSettings& settings, std::atomic<bool>& stop_requested,
                   std::vector<DueShot>& shots);

  std::uint64_t chunk_elapsed_ = 0;
  Plan planned_offsets_;
  std::size_t next_shot_ = 0;
  bool planned_enabled_ = false;
  std::uint64_t planned_amount_ = 0;
  std::optional<std::int64_t> slot_id_;
  bool shot_taken_ = false;
  bool was_running_ = false;
  bool reset_pending_ = false;
};

using ShotTaker = std::function<util::runtime::Task<bool>(const DueShot&)>;

using OpenSlotIdCell = util::runtime::SharedCell<std::optional<std::int64_t>>;

struct ScreenshotActorInputs {
  CaptureStoreEnv store;  // its `running` is the timer's running flag
  std::shared_ptr<OpenSlotIdCell> open_slot_id;
  std::shared_ptr<db::models::RuntimeSettings> settings;
  std::shared_ptr<std::atomic<bool>> stop_requested;
  // Takes one shot; capture_and_store with `store` when empty.
  ShotTaker take_shot;
  // Writes the start's audit record of the capture permission (whether it is granted).
  std::function<void(bool granted)> audit_permission;
  // Open while the timer runs or waits for an idle decision. Once a stop is dealt with, the loop
  // waits for it to open again and goes on on its grid. Empty: ticks all the time.
  std::shared_ptr<util::runtime::Gate> timer_active;
};

// The actor's task: never returns, never ends on an error.
util::runtime::Task<void> run_screenshot_actor(ScreenshotActorInputs in, util::runtime::Timers& timers);

}  // namespace tembrel::screenshot
