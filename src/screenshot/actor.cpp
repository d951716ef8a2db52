#include "screenshot/actor.hpp"

#include <chrono>

#include <fmt/format.h>

#include "util/log.hpp"
#include "util/runtime/gate.hpp"
#include "util/runtime/interval.hpp"

namespace tembrel::screenshot {

void ScreenshotSchedule::draw(const db::models::TrackingSettings& settings, std::string_view reason) {
  planned_offsets_ = plan_chunk(settings.amount_of_screenshots_per_interval, settings.screenshots_enabled, reason);
  next_shot_ = 0;
  planned_enabled_ = settings.screenshots_enabled;
  planned_amount_ = settings.amount_of_screenshots_per_interval;
  if (reason != "settings-change") shot_taken_ = false;
}

std::vector<DueShot> ScreenshotSchedule::on_tick(bool running, const db::models::TrackingSettings& settings,
                                                 std::optional<std::int64_t> open_slot,
                                                 std::atomic<bool>& stop_requested) {
  std::vector<DueShot> shots;
  if (running) {
    slot_id_ = open_slot;
    if (!was_running_) {
      (void)stop_requested.exchange(false);
      chunk_elapsed_ = 0;
      draw(settings, "session");
      if (!planned_offsets_.empty())
        log::info(kActorTarget, "[screenshot] planned {} screenshot(s) at {}s (chunk={}s)", planned_offsets_.size(),
                  format_offsets(planned_offsets_), CHUNK_SECS);
    }
  } else if (was_running_) {
    handle_stop(settings, stop_requested, shots);
  }
  was_running_ = running;
  if (!running) return shots;

  if (++chunk_elapsed_ >= CHUNK_SECS) {
    chunk_elapsed_ = 0;
    draw(settings, "rollover");
    if (!planned_offsets_.empty())
      log::info(kActorTarget, "[screenshot] chunk rollover \u2014 planned {} screenshot(s) at {}s (chunk={}s)",
                planned_offsets_.size(), format_offsets(planned_offsets_), CHUNK_SECS);
  }

  if (settings.screenshots_enabled != planned_enabled_ ||
      settings.amount_of_screenshots_per_interval != planned_amount_) {
    draw(settings, "settings-change");
    std::erase_if(planned_offsets_, [&](std::uint64_t o) { return o <= chunk_elapsed_; });
    if (!planned_offsets_.empty())
      log::info(kActorTarget,
                "[screenshot] settings changed \u2014 planned {} remaining screenshot(s) at {}s (chunk={}s, elapsed={}s)",
                planned_offsets_.size(), format_offsets(planned_offsets_), CHUNK_SECS, chunk_elapsed_);
  }

  while (next_shot_ < planned_offsets_.size() && planned_offsets_[next_shot_] <= chunk_elapsed_) {
    const auto offset = planned_offsets_[next_shot_++];
    if (!settings.screenshots_enabled) continue;
    if (!slot_id_) {
      log::warn(kActorTarget, "[screenshot] skipping \u2014 no active slot_id at offset {}s", offset);
      continue;
    }
    shots.push_back({fmt::format("offset {}s", offset), *slot_id_, false});
  }
  return shots;
}

void ScreenshotSchedule::handle_stop(const db::models::TrackingSettings& settings, std::atomic<bool>& stop_requested,
                                     std::vector<DueShot>& shots) {
  const bool by_stop_command = stop_requested.exchange(false);
  if (by_stop_command) {
    if (settings.screenshots_enabled && chunk_elapsed_ >= STOP_SHOT_MIN_SECS && !shot_taken_) {
      if (slot_id_) {
        log::info(kActorTarget, "[screenshot] stop-shot after {}s with no prior screenshot (slot {})", chunk_elapsed_,
                  *slot_id_);
        shots.push_back({"stop", *slot_id_, true});
      } else {
        log::warn(kActorTarget,
                  "[screenshot] stop-shot skipped \u2014 slot_id was not captured during session (chunk_elapsed={}s)",
                  chunk_elapsed_);
      }
    }
  } else if (chunk_elapsed_ >= STOP_SHOT_MIN_SECS) {
    log::info(kActorTarget, "[screenshot] stop-shot suppressed \u2014 idle/sleep transition (chunk_elapsed={}s)",
              chunk_elapsed_);
  }
  reset_pending_ = true;
}

void ScreenshotSchedule::on_shot_done(const DueShot& shot, bool stored) {
  if (stored && !shot.stop_shot) shot_taken_ = true;
}

void ScreenshotSchedule::end_tick() {
  if (!reset_pending_) return;
  reset_pending_ = false;
  planned_enabled_ = false;
  shot_taken_ = false;
  chunk_elapsed_ = 0;
  planned_offsets_.clear();
  next_shot_ = 0;
  planned_amount_ = 0;
  slot_id_.reset();
  log::info(kActorTarget, "[screenshot] timer stopped \u2014 scheduled shots cleared");
}

util::runtime::Task<void> run_screenshot_actor(ScreenshotActorInputs in, util::runtime::Timers& timers) {
  // Held weakly: while the loop waits, the gate owns it, and the loop owning the gate back would
  // keep both alive for ever.
  const std::weak_ptr<util::runtime::Gate> gate = in.timer_active;
  in.timer_active.reset();
  util::runtime::Interval interval(timers, std::chrono::seconds(1));
  ScreenshotSchedule schedule;
  log::info(kActorTarget, "[screenshot] actor started");
  const bool permitted = in.store.capturer ? in.store.capturer->is_capture_permitted() : true;
  if (in.audit_permission) in.audit_permission(permitted);
  for (;;) {
    co_await interval.tick();
    const bool running = in.store.running->load();
    const auto settings = in.settings->get();
    std::optional<std::int64_t> slot;
    if (running) slot = in.open_slot_id->get();
    const auto shots = schedule.on_tick(running, settings, slot, *in.stop_requested);
    for (const auto& shot : shots) {
      bool stored = false;
      if (in.take_shot) {
        stored = co_await in.take_shot(shot);
      } else {
        stored = co_await capture_and_store(shot.label, shot.slot_id, in.store, shot.stop_shot);
      }
      schedule.on_shot_done(shot, stored);
    }
    schedule.end_tick();
    if (!running && util::runtime::Gate::is_closed(gate)) {
      co_await util::runtime::Gate::until_open(gate);
      interval.skip_missed();
    }
  }
}

}  // namespace tembrel::screenshot
