#pragma once
// The time_slots table: its shared vocabulary, the timer's writes and the reads of the day's
// totals and of the latest slots. The upload side is in time_slot_sync.hpp, the start-up
// recovery and the clean-ups in time_slot_upkeep.hpp.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "db/models/sync_state.hpp"
#include "db/pool.hpp"

namespace tembrel::db::models {

// A slot of tracked work covers at most this many seconds.
inline constexpr std::int64_t CHUNK_SECS = 600;

// The slots that count for a day's total: bound with the local date, SYNC_STATE_DISCARDED and
// the profile id. The total and its split by project share it, so the parts add up to the total.
inline constexpr std::string_view TODAY_SLOTS_FILTER =
    "started_at_local_date = ? AND is_break = 0 AND synced != ? AND profile_id = ?";

// The network context a slot records.
struct SlotNetwork {
  std::optional<std::string> public_ip;
  std::optional<std::string> gateway_mac;
  std::optional<std::string> unavailability_reason;
  bool operator==(const SlotNetwork&) const = default;
};

// A slot's times (whole-second texts) and figures as the timer writes them.
struct SlotProgress {
  std::string started_at;
  std::string ended_at;
  std::int64_t duration_secs = 0;
  std::int64_t activity_percent = 0;
  std::int64_t keyboard_percent = 0;
  std::int64_t mouse_percent = 0;
  std::int64_t tracked_secs = 0;
};

// A WORK slot as it is first stored: its times, figures and network.
struct NewWorkSlot {
  std::string project_id;
  std::int64_t profile_id = 0;
  SlotProgress figures;
  std::string client_id;
  std::string local_date;
  SlotNetwork network;
};

// Inserts the slot on `conn` (inside the caller's transaction, when it holds one) and gives its
// row id. A slot of no length yet is a Stub, any other Pending.
std::expected<std::int64_t, Error> insert_work_slot(Connection& conn, const NewWorkSlot& slot);

// A BREAK slot: a Stub of no length at its start, or (when the stub went missing) Pending with
// its whole length. Times are whole-second texts.
struct NewBreakSlot {
  std::string project_id;
  std::int64_t profile_id = 0;
  std::string started_at;
  std::string ended_at;
  std::int64_t duration_secs = 0;
  std::string client_id;
  std::string local_date;
};
// Both give the new row's id, read on the connection that inserted it.
std::expected<std::int64_t, Error> insert_break_stub(Pool& pool, const NewBreakSlot& slot);
std::expected<std::int64_t, Error> insert_break_slot(Pool& pool, const NewBreakSlot& slot);

// The writes of an open slot's progress and closing, on the pool or on a connection that holds
// the caller's transaction; each gives the number of rows changed.
std::expected<std::int64_t, Error> update_slot_figures(Connection& conn, std::int64_t slot_id,
                                                       const SlotProgress& figures);
std::expected<std::int64_t, Error> update_slot_figures(Pool& pool, std::int64_t slot_id,
                                                       const SlotProgress& figures);
// Releases the slot for upload (Pending).
std::expected<std::int64_t, Error> mark_slot_pending(Connection& conn, std::int64_t slot_id);
std::expected<std::int64_t, Error> mark_slot_pending(Pool& pool, std::int64_t slot_id);
// Writes `now` into a WORK slot that still holds the network of the start of the run (no
// address, no gateway and `start_reason` as its reason).
std::expected<std::int64_t, Error> fill_slot_network(Connection& conn, std::int64_t slot_id, const SlotNetwork& now,
                                                     const std::optional<std::string>& start_reason);
std::expected<std::int64_t, Error> fill_slot_network(Pool& pool, std::int64_t slot_id, const SlotNetwork& now,
                                                     const std::optional<std::string>& start_reason);

std::expected<std::int64_t, Error> delete_slot(Pool& pool, std::int64_t slot_id);
// Sets the slot's closed_reason to SlotReason::CarriedOver.
std::expected<std::int64_t, Error> mark_slot_carried_over(Pool& pool, std::int64_t slot_id);

// Work stubs a crashed session of the profile left behind become Pending, to go up for sync as
// they are; how many did.
std::expected<std::int64_t, Error> release_stale_work_stubs(Pool& pool, std::int64_t profile_id);

// What the store holds of one slot now: its saved seconds and local date (0 and empty when the
// row holds no number or no text there); none when there is no such row.
struct SavedSlot {
  std::int64_t duration_secs = 0;
  std::string local_date;
};
std::expected<std::optional<SavedSlot>, Error> saved_slot(Pool& pool, std::int64_t slot_id);
// The slot's saved seconds; none when there is no such row or it holds no number there.
std::expected<std::optional<std::int64_t>, Error> saved_slot_secs(Pool& pool, std::int64_t slot_id);
std::expected<bool, Error> slot_exists(Pool& pool, std::int64_t slot_id);
// Whether the profile holds a closed WORK row over exactly this span (whole-second UTC texts):
// neither a Stub nor Discarded.
std::expected<bool, Error> work_span_stored(Pool& pool, std::int64_t profile_id, const std::string& started_at,
                                            const std::string& ended_at);

// WORK seconds of one local date, leaving out Discarded; 0 on any failure.
std::int64_t tracked_secs_on(Pool& pool, const std::string& local_date, std::int64_t profile_id);
// WORK seconds over a range of local dates, both included, leaving out Discarded and Held; 0 on failure.
std::int64_t tracked_secs_between(Pool& pool, const std::string& first_date, const std::string& last_date,
                                  std::int64_t profile_id);
// The seconds of tracked_secs_on per project id (0 for a sum that is not a whole number).
std::expected<std::map<std::string, std::int64_t>, Error> tracked_secs_by_project_on(Pool& pool,
                                                                                     const std::string& local_date,
                                                                                     std::int64_t profile_id);

// The profile's latest WORK slot with time in it that started at or before `at` (a whole-second
// UTC text) and counts (neither Discarded nor Held); none when there is none.
std::expected<std::optional<std::int64_t>, Error> latest_work_slot_started_by(Pool& pool, std::int64_t profile_id,
                                                                              const std::string& at);
// The project of the profile's newest slot that is not a Stub; none when it has none.
std::expected<std::optional<std::string>, Error> latest_slot_project(Pool& pool, std::int64_t profile_id);
// The latest end of the profile's slots as stored; none when it has none.
std::expected<std::optional<std::string>, Error> latest_slot_end(Pool& pool, std::int64_t profile_id);

// What of the profile has not reached the service yet: its finished, unsent slots and notes, and
// the screenshots and idle periods of its sent slots that still have attempts left.
std::expected<std::int64_t, Error> count_unsent_work(Pool& pool, std::int64_t profile_id);
// The profile's tracked work seconds the service has not accepted yet: its pending and held slots
// and the open one as last saved.
std::expected<std::int64_t, Error> unsent_tracked_secs(Pool& pool, std::int64_t profile_id);

}  // namespace tembrel::db::models
