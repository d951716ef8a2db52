#pragma once
// A break: time off work that the timer records as BREAK slots of the project that was running
// and counts down against the organisation's break duration. The break owns its state and its
// rows; when it begins and ends, and what that does to the session, is the timer actor's.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "timer/activity_record.hpp"
#include "timer/kept_time.hpp"
#include "timer/slot_writes.hpp"
#include "timer/timer_handle.hpp"
#include "util/clock.hpp"

namespace tembrel::timer {

struct BreakState {
  bool on_break = false;
  // When the break began: the base of the countdown.
  std::optional<util::UtcTime> break_started_at;
  // Where the open BREAK row starts: the break's start until a local midnight moves it.
  std::optional<util::UtcTime> break_chunk_started_at;
  // The open BREAK row; none when its stub could not be written.
  std::optional<std::int64_t> break_slot_id;
  // Whole seconds since the start, as of the last tick.
  std::int64_t break_elapsed_secs = 0;
  // The project the break belongs to: the one that was running.
  std::optional<std::string> break_project_id;
};

class Break {
 public:
  // `store` is read when a row is written (it lives as long as the break); `on_break` is the
  // flag the rest of the program reads.
  Break(const SlotStore& store, std::shared_ptr<const ActivityRecord> activity, AtomicFlag on_break);

  const BreakState& state() const { return st_; }
  bool on() const { return st_.on_break; }
  const std::optional<std::string>& project() const { return st_.break_project_id; }

  // A break of `project` begins at `at` with its open BREAK row; false when the row could not be
  // written (no break then).
  bool begin(const std::string& project, std::int64_t profile_id, util::UtcTime at);
  // A tick at `now` after a gap of `gap` seconds: a sleep of more than an hour counts toward no
  // break, a shorter one does.
  void pass(util::UtcTime now, std::int64_t gap);
  // The local day changed at `now`: the BREAK row is closed at midnight and the new day's half
  // opened there. False when the old day's half could not be closed: the day is not advanced,
  // and the next tick tries again.
  bool split_at_midnight(util::UtcTime now, const util::Zone& zone, std::int64_t profile_id);
  // Whether `duration` seconds have passed since the break began.
  bool used_up(util::UtcTime now, std::int64_t duration) const;
  // What is left of `duration`: 0 once it is used up, or without a start.
  std::uint64_t remaining(std::int64_t duration) const;
  // The break ends at `now`, its row closed; a close the store refused comes back to be kept.
  std::optional<KeptStop> end(util::UtcTime now, std::int64_t profile_id);

 private:
  const SlotStore& store_;
  std::shared_ptr<const ActivityRecord> activity_;
  AtomicFlag on_break_;
  BreakState st_;
};

}  // namespace tembrel::timer
