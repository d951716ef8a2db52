#pragma once
// What the timer keeps when the store refuses the end of a session (a full disk): the range of a
// Stop, of a decision at the idle prompt or of a break's end, stored as soon as the store takes
// it. While it waits it is also written to a small file of the data folder whose space was
// reserved at start-up, so that a crash loses nothing: the next start stores it first.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/error.hpp"
#include "platform/reserved_file.hpp"
#include "timer/activity_record.hpp"
#include "timer/slot_writes.hpp"
#include "util/clock.hpp"

namespace tembrel::timer {

inline constexpr std::string_view KEPT_TIME_FILE_NAME = "unsaved-time";
inline constexpr std::size_t KEPT_TIME_FILE_BYTES = 4096;

// A stop whose end the store refused. For the member it ended at `end`; what is left of it is
// stored as soon as the store takes it.
struct KeptStop {
  std::string project_id;
  std::int64_t profile_id = 0;
  bool is_break = false;
  // What is not stored yet: from `start`, in the open row `slot_id` (none: rows of its own).
  util::UtcTime start{};
  std::optional<std::int64_t> slot_id;
  bool continuation = false;
  util::UtcTime end{};
  // The session's activity at the Stop; the shared record goes on with the next session.
  std::shared_ptr<timer::ActivityRecord> activity;
  // The range is stored; an idle span may still wait.
  bool range_stored = false;
  // The span the member was away before a Stop or a decision at the idle prompt: recorded once
  // the work before it is stored, against its row (`slot`; none: the profile's latest one).
  struct IdleSpan {
    util::UtcTime start{};
    util::UtcTime end{};
    std::int64_t chunk_secs = 0;
    std::optional<std::int64_t> slot;
  };
  std::optional<IdleSpan> idle;
  // This run's, not in the file: the member is yet to be told of it, why the store refused it and
  // whether the kept-time file holds it. The timer tells once the message or tick that kept it
  // is done, with what the timer does then.
  struct Notice {
    db::Error why;
    bool on_disk = false;
  };
  std::optional<Notice> to_tell;
};

// The open part of a WORK range: where it starts, its row, and the activity counted in it. A
// stored piece moves `start` to its end and forgets the row.
struct OpenRange {
  util::UtcTime& start;
  std::optional<std::int64_t>& slot_id;
  bool& continuation;
  timer::ActivityRecord& activity;
};

// Closes `r` up to `end` in pieces of at most CHUNK_SECS, none across local midnight: the first
// finalizes the open row (unless it is a continuation), every later one is a row of its own
// marked CARRIED_OVER. False as soon as a piece is refused; what was stored stays stored and `r`
// says where the rest starts. `recovering`: a piece whose span is stored already (by a run that
// ended before it could say so) is not stored again.
bool close_range_in_pieces(const SlotStore& store, OpenRange r, const std::string& project_id, std::int64_t profile_id,
                           util::UtcTime end, bool recovering = false);

// Stores what `k` still lacks; true once all of it is stored.
bool store_kept(const SlotStore& store, KeptStop& k, bool recovering = false);

std::string kept_stop_text(const KeptStop& k);
// The kept-time file's text: the kept stops in the order they were kept; empty for none.
std::string kept_time_text(const std::vector<KeptStop>& kept);
// Nothing for an empty text, or one that holds no kept stops (named in a warning).
std::vector<KeptStop> kept_time_from_text(std::string_view text);

// At start-up, before anything else touches the slots: what the last run kept in `file` is
// stored and the file emptied. What the store still refuses comes back, for the timer to keep.
std::vector<KeptStop> recover_kept_time(const SlotStore& store, platform::ReservedFile& file);

}  // namespace tembrel::timer
