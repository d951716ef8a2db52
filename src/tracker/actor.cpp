#include "tracker/actor.hpp"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "util/runtime/gate.hpp"
#include "util/runtime/interval.hpp"

namespace tembrel::tracker {

nlohmann::ordered_json to_json(const ActivityTickPayload& p) {
  nlohmann::ordered_json j;
  j["active_seconds"] = p.active_seconds;
  j["total_seconds"] = p.total_seconds;
  j["percent"] = p.percent;
  j["keyboard_active_seconds"] = p.keyboard_active_seconds;
  j["mouse_active_seconds"] = p.mouse_active_seconds;
  j["keyboard_percent"] = p.keyboard_percent;
  j["mouse_percent"] = p.mouse_percent;
  return j;
}

std::uint32_t activity_percent(std::uint32_t part, std::uint32_t total) {
  if (total == 0) return 0;
  const std::uint64_t product = static_cast<std::uint64_t>(part) * 100u;
  const std::uint32_t p = product > std::numeric_limits<std::uint32_t>::max()
                              ? std::numeric_limits<std::uint32_t>::max()
                              : static_cast<std::uint32_t>(product);
  return p / total;
}

TrackerActor::TrackerActor(std::shared_ptr<ActivityRecord> record, std::shared_ptr<std::atomic<bool>> running)
    : record_(std::move(record)), running_(std::move(running)) {}

std::optional<ActivityTickPayload> TrackerActor::on_tick() {
  auto& r = *record_;
  if (!running_->load()) return std::nullopt;
  if (r.reset_pending.exchange(false)) {
    r.any_input.store(false);
    r.keyboard_input.store(false);
    r.mouse_input.store(false);
    return std::nullopt;
  }
  const bool a = r.any_input.exchange(false);
  const bool k = r.keyboard_input.exchange(false);
  const bool m = r.mouse_input.exchange(false);
  const std::uint32_t total = r.total_seconds.fetch_add(1) + 1;
  if (a) r.active_seconds.fetch_add(1);
  if (k) r.keyboard_active_seconds.fetch_add(1);
  if (m) r.mouse_active_seconds.fetch_add(1);
  ActivityTickPayload p;
  p.active_seconds = r.active_seconds.load();
  p.keyboard_active_seconds = r.keyboard_active_seconds.load();
  p.mouse_active_seconds = r.mouse_active_seconds.load();
  p.total_seconds = total;
  p.percent = std::min<std::uint32_t>(activity_percent(p.active_seconds, total), 100);
  p.keyboard_percent = std::min(activity_percent(p.keyboard_active_seconds, total), p.percent);
  p.mouse_percent = std::min(activity_percent(p.mouse_active_seconds, total), p.percent);
  return p;
}

util::runtime::Task<void> run_tracker_actor(ActivityTickSink emit, std::shared_ptr<ActivityRecord> record,
                                           std::shared_ptr<std::atomic<bool>> running, util::runtime::Timers& timers,
                                           std::shared_ptr<util::runtime::Gate> timer_active) {
  // Moved into locals first: by-value coroutine parameters are not safe on every compiler here.
  ActivityTickSink sink = std::move(emit);
  // Held weakly: while the loop waits, the gate owns it, and the loop owning the gate back would
  // keep both alive for ever.
  const std::weak_ptr<util::runtime::Gate> gate = timer_active;
  timer_active.reset();
  auto is_running = running;
  TrackerActor actor(std::move(record), std::move(running));
  util::runtime::Interval interval(timers, std::chrono::seconds{1});
  for (;;) {
    co_await interval.tick();
    if (auto payload = actor.on_tick(); payload && sink) sink(*payload);
    if (!is_running->load() && util::runtime::Gate::is_closed(gate)) {
      co_await util::runtime::Gate::until_open(gate);
      interval.skip_missed();
    }
  }
}

}  // namespace tembrel::tracker
