#pragma once
// The timer handle and the shared cells around the timer actor. Everything here is created once
// at start-up, shared by pointer, and never rebuilt.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "timer/activity_record.hpp"
#include "timer/slots_with_input.hpp"
#include "util/runtime/cells.hpp"
#include "util/runtime/gate_fwd.hpp"
#include "util/runtime/notify_fwd.hpp"
#include "util/wall_offset.hpp"
#include "timer/timer_inbox.hpp"

namespace tembrel::util::runtime {
class Rounds;
}

namespace tembrel::timer {

class StartAnswers;

// The shared record of the idle window: how often it was presented (`generation`), the highest
// presentation the timer closed itself (`dismissed_generation`), and how far the page of a
// presentation has loaded (`load_mark` = generation * 4 + stage, stage 1 started, 2 finished).
// Dismissed below generation means a presentation is outstanding.
struct IdleWindowLoadState {
  std::atomic<std::uint64_t> generation{0};
  std::atomic<std::uint64_t> dismissed_generation{0};
  std::atomic<std::uint64_t> load_mark{0};

  bool outstanding() const { return dismissed_generation.load() < generation.load(); }
  // Raises `dismissed_generation` to at least `value`; never lowers it.
  void dismiss_up_to(std::uint64_t value) { raise_to(dismissed_generation, value); }
  // The load stage of the current presentation: 1 or 2 when the mark belongs to it, else 0.
  std::uint64_t current_stage() const {
    const auto mark = load_mark.load();
    const auto stage = mark % 4;
    return (mark / 4 == generation.load() && (stage == 1 || stage == 2)) ? stage : 0;
  }
  static void raise_to(std::atomic<std::uint64_t>& cell, std::uint64_t value) {
    auto cur = cell.load();
    while (cur < value && !cell.compare_exchange_weak(cur, value)) {
    }
  }
};

using AtomicFlag = std::shared_ptr<std::atomic<bool>>;
using util::runtime::Notify;
using util::runtime::SharedCell;

using ProjectIdCell = SharedCell<std::optional<std::string>>;
using OpenSlotIdCell = SharedCell<std::optional<std::int64_t>>;
using ActiveAppCell = SharedCell<std::optional<std::string>>;

inline constexpr int QUIT_STOP_WAIT_SECS = 3;

// What became of a Stop queued by TimerHandle::stop_and_wait.
enum class StopOutcome {
  Taken,       // the actor carried out this very Stop within the limit
  NotTaken,    // queued, but not carried out within the limit
  Unanswered,  // queued, but the handle has no signal that tells when it is carried out
  NoRoom,      // the inbox stayed full for the whole wait for room: nothing queued
  Closed,      // no actor takes commands any more: nothing queued
};

// Managed state: the one object through which everybody talks to the timer actor.
//
// The program's Stops wait by four rules:
//  - the tray's Stop, the idle prompt's and the fallback for an unanswered prompt wait for room
//    as long as it takes and never for the actor: stop() (a closed inbox: the prompt's command
//    answers "channel closed", the others drop it);
//  - the Stop command waits for room up to its send time-out, never for the actor: stop(limit)
//    (full: TIMER_COMMAND_TIMED_OUT, closed: TIMER_CHANNEL_CLOSED);
//  - a sign-out or session end waits for room up to TIMER_COMMAND_TIMEOUT_SECS, then up to three
//    seconds for the actor: stop_and_wait(3s, 5s) (closed: "timer actor gone", anything else but
//    Taken: "did not confirm");
//  - a quit waits for room as long as it takes, then up to QUIT_STOP_WAIT_SECS for the actor:
//    stop_and_wait(wait) (a Stop nobody can confirm still gives the timer the whole wait).
struct TimerHandle {
  // Queues a Stop and does not wait for the actor: only for room in the inbox, up to `room`
  // (none: as long as it takes). Blocks the calling thread while the inbox is full.
  SendStatus stop(std::optional<std::chrono::nanoseconds> room = std::nullopt) const;
  // Queues a Stop as stop(room) does, then waits up to `limit` (none: as long as it takes) for
  // the actor to have carried out that very Stop; a signal an earlier Stop left does not count.
  // Blocks the calling thread: call it from the blocking pool or a thread of its own.
  StopOutcome stop_and_wait(std::optional<std::chrono::nanoseconds> limit,
                            std::optional<std::chrono::nanoseconds> room = std::nullopt) const;
  // Asks the actor to write the open slot's progress now: waits up to `limit` for room in the
  // inbox, then up to `limit` for the actor's answer. Blocks the calling thread. True when the
  // actor answered.
  bool save_progress_and_wait(std::chrono::nanoseconds limit) const;


  TimerSender tx;
  AtomicFlag running;
  std::shared_ptr<ProjectIdCell> project_id;
  std::shared_ptr<Notify> stopped;
  // Given (to every waiter) once the actor has handled a SaveProgress.
  std::shared_ptr<Notify> progress_saved;
  AtomicFlag stop_shot;
  std::shared_ptr<Notify> sync_wake;
  // The sync loop's cycles, so that a sign-out can wake it and wait for one cycle of its own.
  std::shared_ptr<util::runtime::Rounds> sync_rounds;
  std::shared_ptr<IdleWindowLoadState> idle_window_state;
  AtomicFlag on_break;
  // Open while the timer runs or waits for an idle decision; closed while it is stopped or on a
  // break. What senses activity or counts tracked seconds parks on it while it is closed.
  std::shared_ptr<util::runtime::Gate> timer_active;
  // The actor's answers to queued Starts (none: nobody waits for one).
  std::shared_ptr<StartAnswers> start_answers;
};

// What the timer actor publishes for other tasks: four cells, each read on its own.
struct SharedTimerState {
  AtomicFlag running;
  AtomicFlag on_break;
  std::shared_ptr<ProjectIdCell> project_id;
  std::shared_ptr<OpenSlotIdCell> open_slot_id;
};

// Everything the start-up creates for the timer and activity sensing, in one bundle.
struct TimerCells {
  std::shared_ptr<TimerInbox> inbox;  // receiving end goes to the timer actor
  TimerHandle handle;
  std::shared_ptr<OpenSlotIdCell> open_slot_id;
  // How far the session's time line runs off the wall clock (the timer sets it, the samplers and
  // screenshots stamp their rows by it).
  std::shared_ptr<util::WallOffset> wall_offset;
  std::shared_ptr<ActivityRecord> activity;
  std::shared_ptr<Notify> app_usage_flush;
  std::shared_ptr<Notify> app_usage_flushed;
  std::shared_ptr<ActiveAppCell> active_app;
  // The slots the input hooks saw input in (the timer notes them, the sync engine reads them).
  std::shared_ptr<SlotsWithInput> slots_with_input;

  SharedTimerState shared_state() const {
    return {handle.running, handle.on_break, handle.project_id, open_slot_id};
  }
};

// Builds the cells with their initial values; `last_project_id` is the active profile's last project.
TimerCells make_timer_cells(std::optional<std::string> last_project_id = std::nullopt);

}  // namespace tembrel::timer
