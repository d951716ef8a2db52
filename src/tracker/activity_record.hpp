#pragma once
// The one record through which keyboard and mouse activity flows between the listener thread,
// the tracker actor, the timer actor and the heartbeat. Every access is one atomic operation on
// one cell; nothing is read together with anything else under a common guard.
#include <atomic>
#include <cstdint>
#include <memory>

namespace tembrel::tracker {

struct ActivityRecord {
  // ActivityFlags
  std::atomic<bool> any_input{false};
  std::atomic<bool> keyboard_input{false};
  std::atomic<bool> mouse_input{false};
  // ActivityCounters
  std::atomic<std::uint32_t> active_seconds{0};
  std::atomic<std::uint32_t> keyboard_active_seconds{0};
  std::atomic<std::uint32_t> mouse_active_seconds{0};
  std::atomic<std::uint32_t> total_seconds{0};
  // Unix second of the last poll that saw input; 0 until the first input.
  std::atomic<std::uint64_t> last_activity_secs{0};
  std::atomic<bool> reset_pending{false};
  // Set with TimerHandle::running; the listener polls fast while it is set.
  std::atomic<bool> tracking{false};
  std::atomic<std::uint64_t> reserved_11{0};
  std::atomic<std::uint64_t> reserved_12{0};
  // Idle handling
  std::atomic<std::uint32_t> always_kept_count{0};
  std::atomic<std::uint32_t> idle_windows_presented{0};
  std::atomic<std::uint32_t> reserved_15{0};
};

// What the timer takes from the counters for one slot.
struct ActivitySnapshot {
  std::uint32_t active = 0;
  std::uint32_t keyboard = 0;
  std::uint32_t mouse = 0;
  std::uint32_t total = 0;
};

// Takes the four counters, leaving 0 behind (exchange, so a concurrent count lands before or after).
inline ActivitySnapshot take_counters(ActivityRecord& r) {
  ActivitySnapshot s;
  s.active = r.active_seconds.exchange(0);
  s.keyboard = r.keyboard_active_seconds.exchange(0);
  s.mouse = r.mouse_active_seconds.exchange(0);
  s.total = r.total_seconds.exchange(0);
  return s;
}

inline ActivitySnapshot read_counters(const ActivityRecord& r) {
  return {r.active_seconds.load(), r.keyboard_active_seconds.load(), r.mouse_active_seconds.load(),
          r.total_seconds.load()};
}

// Clears counters and input flags and asks the tracker actor to drop its next reading.
inline void reset_activity(ActivityRecord& r) {
  take_counters(r);
  r.any_input.store(false);
  r.keyboard_input.store(false);
  r.mouse_input.store(false);
  r.reset_pending.store(true);
}

}  // namespace tembrel::tracker
