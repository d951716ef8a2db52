#pragma once
// The timer actor: the one owner of the running timer. A state machine whose entry points take
// one message or one tick at a time (with injected times), plus a loop (run_timer_actor) that
// feeds it from the inbox and a one-second interval. It holds two machines of its own, the idle
// prompt (idle_prompt.hpp) and the break (breaks.hpp).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/models/runtime_settings.hpp"
#include "timer/timer_handle.hpp"
#include "db/pool.hpp"
#include "db/profile_auth.hpp"
#include "policy/policy.hpp"
#include "timer/audit.hpp"
#include "timer/breaks.hpp"
#include "timer/day_boundaries.hpp"
#include "timer/idle_prompt.hpp"
#include "timer/kept_time.hpp"
#include "timer/slots_with_input.hpp"
#include "timer/slot_writes.hpp"
#include "timer/tick_gaps.hpp"
#include "timer/tick_payload.hpp"
#include "timer/timer_ui.hpp"
#include "util/clock.hpp"
#include "util/runtime/notify_fwd.hpp"

namespace tembrel::timer {

// The stopped timer only watches for the local day to change: it ticks this often, and every
// second again from the last such period before local midnight.
inline constexpr std::chrono::seconds STOPPED_TICK_PERIOD{60};
inline constexpr int FLUSH_WAIT_SECS = 2;
// A wall clock that moved this much more or less than what really passed since the last tick was
// set (forward or back).
inline constexpr std::int64_t CLOCK_STEP_SECS = 1;

// The session's time line: the last tick on it, with the boot-time and monotonic readings then,
// and how far the line runs ahead of the wall clock.
struct TimeLine {
  util::UtcTime last_tick_at{};
  // What really passed since `last_tick_at`, suspends included.
  util::BootTime last_tick_boot{};
  // The monotonic reading then: it leaves out the suspends the boot-time reading counts.
  util::MonoTime last_tick_mono{};
  // Negative: behind. Zero until the clock is set during a session. A new session starts with
  // none, or, while the wall clock is behind where the last one ended, at that end (ahead of the
  // wall clock by the rest). Every time the timer stores is on the line.
  std::chrono::nanoseconds wall_offset{0};
};

// The session: what runs, its chunk and open slot, the activity taken in, today's figures and
// the ticks. The idle prompt and the break keep their own.
struct TimerActorState {
  std::int64_t profile_id = 0;
  std::optional<std::string> project_id;
  std::optional<std::int64_t> slot_id;
  std::optional<util::UtcTime> chunk_started_at;
  std::int64_t chunk_secs = 0;
  std::int64_t last_saved_chunk_secs = 0;
  // The open chunk is the rest of a range whose earlier pieces are stored: it has no row of its
  // own yet, and the row it gets is a continuation ("CARRIED_OVER").
  bool chunk_is_continuation = false;
  // The open slot, once the input hooks saw input inside its chunk (it is noted then).
  std::optional<std::int64_t> input_noted_slot;
  std::optional<util::UtcTime> last_activity_at;
  std::uint64_t last_activity_second = 0;
  bool running = false;
  // When idle time was kept as work: the chunks caught up to it close as carried over.
  std::optional<util::UtcTime> kept_idle_at;
  TimeLine line;
  std::int64_t today_secs = 0;
  LocalDayKey local_day{};
  std::int64_t day_usage_secs = 0;
  std::int64_t week_usage_secs = 0;
  std::optional<util::UtcTime> usage_checked_at;
  std::optional<db::models::TrackingSettings> settings_snapshot;
  // What the store has yet to take of sessions that ended, oldest first.
  std::vector<KeptStop> kept_stops;
  // Idle time kept as work that the store has yet to take (and whether the member was told).
  bool kept_work_unsaved = false;
  bool kept_work_told = false;
};

// What the timer holds at one moment, its session with the idle prompt and the break: a copy,
// for those who watch it from outside (its tests).
struct TimerStatus : TimerActorState, IdlePromptState, BreakState {};

struct TimerActorInputs {
  std::shared_ptr<db::Pool> pool;
  std::shared_ptr<const util::Clock> clock;
  std::shared_ptr<TimerUi> ui;
  std::shared_ptr<timer::ActivityRecord> activity;
  std::shared_ptr<db::models::RuntimeSettings> settings;
  timer::TimerHandle handle;
  std::shared_ptr<timer::OpenSlotIdCell> open_slot_id;
  // Where the time line's offset from the wall clock is published (none: nowhere).
  std::shared_ptr<util::WallOffset> wall_offset;
  std::shared_ptr<util::runtime::Notify> app_usage_flush;
  std::shared_ptr<util::runtime::Notify> app_usage_flushed;
  // How long a closing slot waits for the application tracker's usage.
  std::chrono::nanoseconds flush_wait = std::chrono::seconds{FLUSH_WAIT_SECS};
  // How a busy retry pauses; empty really sleeps.
  db::RetrySleep retry_sleep;
  // The active profile's id (0 when none or on failure); empty reads the current user.
  std::function<std::int64_t()> load_profile_id;
  const db::ProfileAuthStore* token_store = nullptr;  // read for the current user when no loader is given
  // Seconds since the last input that the input hooks or, failing them, the system's idle clock
  // saw, given the listener's last-activity second; none when nothing can be measured. Empty:
  // the listener's clock alone.
  std::function<std::optional<std::uint64_t>(std::uint64_t listener_last_activity_secs)> check_input_hook;
  // The network context every new WORK slot copies (the sync engine refreshes it).
  std::shared_ptr<const network::NetworkState> network;
  // Where the timer notes the slots in which the input hooks (or the system's idle clock) saw
  // input; none: nowhere.
  std::shared_ptr<timer::SlotsWithInput> slots_with_input;
  // Where kept time is written while it waits (none: it lives in memory only), and what the
  // start-up could not store of the last run's kept time (the timer keeps it).
  std::shared_ptr<platform::ReservedFile> kept_file;
  std::vector<KeptStop> kept_stops;
};

// The timer actor keeps the session (its ticks, chunks and open slot) and hands each message and
// tick on: to the idle prompt while a decision is pending, to the break while one runs.
class TimerActor : private IdleSession {
 public:
  explicit TimerActor(TimerActorInputs inputs);
  // The prompt and the break hold on to the actor's parts.
  TimerActor(const TimerActor&) = delete;
  TimerActor& operator=(const TimerActor&) = delete;

  // The steps before the first message: today's total, the local day, the start line.
  void start_up();
  void on_message(const timer::TimerCommand& cmd);
  void on_tick(util::UtcTime now);

  TimerStatus state() const { return {st_, prompt_.state(), break_.state()}; }
  // The time from the tick at `now` to the next one: one second, or STOPPED_TICK_PERIOD while the
  // timer is stopped and the local day outlasts it.
  std::chrono::seconds tick_pace(util::UtcTime now) const;
  // Called when a started session wants its first tick one full period from now.
  void set_rearm_tick(std::function<void()> f) { rearm_tick_ = std::move(f); }

 private:
  // ---- messages (actor.cpp) ----
  void on_start(const timer::TimerCommand& cmd);
  // Tells the command that queued Start `ticket` whether it started.
  void answer_start(std::uint64_t ticket, const std::optional<db::Error>& failure);
  void on_stop(const timer::TimerCommand& cmd);
  // Writes the open slot's progress up to now (a quit that leaves the timer running) and answers.
  void on_save_progress();
  void stopped_tick(util::UtcTime now);
  // Opens or closes `timer_active` for the state the timer is in now.
  void publish_timer_active();
  // What ends every message and tick: the end of a session noted, the member told of the stops
  // kept, `timer_active` published.
  void after_message_or_tick(bool was_in_session);

  // ---- the start and stop handlers (handlers.cpp) ----
  // Why the session could not start (none when it started or was running already).
  std::optional<db::Error> handle_start(std::string project_id, std::int64_t profile_id);
  // With `keep_refused_end`, a range the store refuses does not keep the session running: the
  // timer stops at the Stop's instant, the range is kept and the member told.
  void handle_stop(bool keep_refused_end = false);
  // Closes the open chunk's range up to `end` in pieces of at most CHUNK_SECS. Every stored piece
  // moves the chunk start to its end and forgets the slot, so a refused piece leaves the state
  // where a retry goes on without storing any time twice.
  bool close_work_range(const std::string& project_id, std::int64_t profile_id, util::UtcTime end);

  // ---- the running tick (running_tick.cpp) ----
  // `stepped`: the tick took a step of the wall clock in.
  void running_tick(util::UtcTime now, bool stepped = false);
  void day_rollover(util::UtcTime now, LocalDayKey new_day);
  // Closes the open chunk at `at` and starts the next one there on the same project: after a
  // step of the wall clock, or when the local date went back. False when the close was refused
  // (the chunk then goes on).
  bool restart_chunk(util::UtcTime at);
  // The next chunk's stub at `start` (when there is a project) and the chunk fields for it.
  void open_chunk_at(util::UtcTime start, std::string_view stub_failure);
  // False when the rollover failed and the tick must end.
  bool chunk_rollover(util::UtcTime now);
  void policy_check_and_report(util::UtcTime now);
  void policy_stop(policy::PolicyRefusalCode code, std::int64_t day_secs, std::int64_t week_secs);

  // ---- the session's side of the idle prompt (idle_session.cpp) ----
  void on_resume_after_idle(const timer::TimerCommand& cmd);
  void pause_work(util::UtcTime at, IdlePause why) override;
  void count_idle_as_work(util::UtcTime now) override;
  void keep_span_as_work(util::UtcTime now) override;
  bool end_work_before(std::optional<util::UtcTime> idle_start, util::UtcTime now, std::string_view what) override;
  // Closes the pre-idle chunk at `idle_start` and records the span to `now`; false when the close
  // was refused.
  bool settle_idle_span(util::UtcTime idle_start, util::UtcTime now, bool* recorded);
  // Pulls the open row back to the work up to `end` when it holds more: a decision pending on
  // the time after it must not find that time saved as work should the process end meanwhile.
  void save_work_up_to(util::UtcTime end);

  // ---- the session's side of a break (break_session.cpp) ----
  void on_break_message();
  void break_tick(util::UtcTime now, std::int64_t gap);
  // Ends the break now: its BREAK slot is closed, or that close is kept when the store refuses
  // it (`what` names it in the log). The break is over either way.
  void end_break(std::string_view what);

  // ---- kept time (kept_stops.cpp) ----
  // Stores the kept stops' ranges, oldest first; true when no stop is kept any more.
  bool store_kept_stops();
  // The open WORK range from the chunk start to `end`, as a stop keeps it.
  KeptStop kept_work_range(util::UtcTime end) const;
  // Keeps what a stop could not store, for the member to be told at the end of the message or
  // tick (tell_kept_stops); `what` names the refused close in the log.
  void keep_stop(KeptStop k, std::string_view what);
  // Tells the member of the stops kept since the last time, once: the timer is stopped, or runs
  // on (a Resume whose new session started).
  void tell_kept_stops();
  // What today's stored total lacks of the kept stops (negative: what their rows hold beyond).
  std::int64_t kept_unsaved_secs();
  // Idle time kept as work that the member was told is not stored: the open chunk up to where
  // it was kept, as a stop keeps it.
  std::optional<KeptStop> kept_work_waiting() const;
  // Writes the kept stops and the kept work waiting to the kept-time file (none: an empty
  // file); false when it cannot.
  bool persist_kept_time();
  // A decision at the idle prompt whose close of the work before `idle_start` the store refused:
  // the work and the span away are kept, and the chunk is no longer open.
  void keep_idle_span(util::UtcTime idle_start, util::UtcTime now, std::string_view what);
  // After a keep, whether the kept time's latest write was `stored`, and whether all of it is
  // now (`done`): the member is told once while it is not, and again once it is.
  void note_kept_work(bool stored, bool done);

  // ---- the time line (session_time.cpp) ----
  // What a tick sees: the time on the line, the previous tick's, the step of the wall clock it
  // took in (positive: set forward) and the whole seconds that really passed.
  struct TickTime {
    util::UtcTime now{};
    util::UtcTime previous{};
    std::chrono::nanoseconds step{0};
    std::int64_t real_elapsed = 0;
  };
  bool in_session() const;
  // The time on the line now: the wall clock outside a session; within one, line_now().
  util::UtcTime session_now() const;
  // The wall clock moved by the steps the session met, and by a step since the last tick that
  // no tick has taken in yet.
  util::UtcTime line_now() const;
  // Takes in a step of the wall clock since the last tick and marks the tick.
  TickTime advance_tick(util::UtcTime wall_now);
  void set_wall_offset(std::chrono::nanoseconds d);
  // The offset a new session starts with: none, unless the wall clock is behind where the last
  // session ended on its line.
  std::chrono::nanoseconds new_session_offset() const;
  // A message or tick ended the session: the line's last reading is where it ended.
  void end_of_session();
  void log_step(const TickTime& t, bool chunk_closed);
  // The last tick is now.
  void mark_tick(util::UtcTime now);
  void mark_tick(util::UtcTime now, util::BootTime boot, util::MonoTime mono);
  // Whole seconds the machine was suspended since the last tick.
  std::int64_t secs_suspended_since_tick() const;
  // Where the running session's work ends when it ends at `now`: where the tick's sleep pause
  // would have ended it after a suspend, else `now`.
  util::UtcTime work_end(util::UtcTime now) const;
  // The listener's newest input as a time on the line (the tick at `now` took a step in when
  // `stepped`).
  void take_in_activity(util::UtcTime now, bool stepped);
  // The input hooks' (or the system's) idle seconds, and the open slot noted when they saw input
  // inside its chunk.
  std::optional<std::int64_t> read_input_idle(util::UtcTime now);
  // The zone local days are counted in now (the clock's local zone).
  util::Zone zone() const;

  // ---- the session's cells and chores (actor.cpp) ----
  void flush_app_usage_and_wait();
  void emit_tick(TimerTickPayload p);
  void set_project_cell(std::optional<std::string> v);
  std::optional<std::int64_t> take_open_slot();
  void put_open_slot(std::optional<std::int64_t> id);
  void reset_activity();
  // No project, no activity taken in, no chunk seconds: what every end of a session leaves.
  void forget_session();
  std::int64_t load_profile_id();
  std::int64_t today_total();

  TimerActorInputs in_;
  SlotStore store_;
  TimerActorState st_;
  IdlePrompt prompt_;
  Break break_;
  std::function<void()> rearm_tick_;
};

// Runs the actor on a thread of its own until the inbox is closed: each pass takes either the
// next message or the next one-second tick (whichever is due; both due: chosen at random);
// ticks that fall due during a pass are skipped, not made up. Returns when the inbox is closed.
void run_timer_actor(TimerActorInputs inputs, std::shared_ptr<timer::TimerInbox> inbox);

}  // namespace tembrel::timer
