#pragma once
// The tracker actor: once a second, while the timer runs, it takes the input flags the listener
// raised, turns them into per-second counters of the activity record and sends the running
// figures to the main window ("activity-tick").
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "tracker/activity_record.hpp"
#include "util/runtime/gate_fwd.hpp"
#include "util/runtime/task.hpp"

namespace tembrel::util::runtime {
class Timers;
}

namespace tembrel::tracker {

struct ActivityTickPayload {
  std::uint32_t active_seconds = 0;
  std::uint32_t total_seconds = 0;
  std::uint32_t percent = 0;
  std::uint32_t keyboard_active_seconds = 0;
  std::uint32_t mouse_active_seconds = 0;
  std::uint32_t keyboard_percent = 0;
  std::uint32_t mouse_percent = 0;
  bool operator==(const ActivityTickPayload&) const = default;
};

nlohmann::ordered_json to_json(const ActivityTickPayload& p);

// part * 100 / total in 32-bit arithmetic: a product that does not fit becomes the largest
// value, the division truncates, and a total of 0 (wrapped) gives 0.
std::uint32_t activity_percent(std::uint32_t part, std::uint32_t total);

// One tick's work, decided afresh each time from the running flag and the reset request.
class TrackerActor {
 public:
  TrackerActor(std::shared_ptr<ActivityRecord> record, std::shared_ptr<std::atomic<bool>> running);
  // The payload to send, or none when nothing was counted this tick.
  std::optional<ActivityTickPayload> on_tick();

 private:
  std::shared_ptr<ActivityRecord> record_;
  std::shared_ptr<std::atomic<bool>> running_;
};

// Sends one "activity-tick" to the main window; failures are the sender's to ignore.
using ActivityTickSink = std::function<void(const ActivityTickPayload&)>;

// The actor's loop: a one-second interval whose first tick fires at once, missed ticks skipped.
// While the timer is stopped (`timer_active` closed) it waits for the gate and then goes on on
// its grid. Never ends.
util::runtime::Task<void> run_tracker_actor(ActivityTickSink emit, std::shared_ptr<ActivityRecord> record,
                                           std::shared_ptr<std::atomic<bool>> running, util::runtime::Timers& timers,
                                           std::shared_ptr<util::runtime::Gate> timer_active = nullptr);

}  // namespace tembrel::tracker
