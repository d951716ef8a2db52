#pragma once
// The idle prompt: the decision a session waits for after the member was away (or the machine
// slept), the window that asks for it, and the member's answers. The prompt owns its state and
// the window; what a pause or an answer does to the session's time it asks of an IdleSession (the
// timer actor in the program), so it runs as well without one.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "db/models/tracking_settings.hpp"
#include "timer/activity_record.hpp"
#include "timer/idle_source.hpp"
#include "timer/idle_window.hpp"
#include "timer/timer_handle.hpp"
#include "timer/timer_ui.hpp"
#include "util/clock.hpp"

namespace tembrel::timer {

// Idle spans longer than this cannot be kept as work.
inline constexpr std::int64_t IDLE_RECOVERY_WINDOW_SECS = 3600;
// An opened idle window must say it is ready within this time, or this once its page loads.
inline constexpr std::int64_t CONFIRM_DEADLINE_SECS = 15;
inline constexpr std::int64_t CONFIRM_DEADLINE_LOADED_SECS = 60;
// Crash reports about unconfirmed idle windows, per run.
inline constexpr std::uint32_t CONFIRM_REPORT_LIMIT = 3;

struct IdlePromptState {
  // A decision is pending; set at the idle or sleep pause, before any window is shown.
  bool idle_window_opened = false;
  // The window has been presented for the pending decision.
  bool idle_ui_visible = false;
  IdleReason idle_reason = IdleReason::PROMPT;
  // IdleWindowReady came since the window was last presented.
  bool idle_window_confirmed = false;
  // The current idle episode was kept by ALWAYS and announced.
  bool always_keep_reported = false;
  // Where the pending span starts: the last input before an idle pause, the pause point of a sleep.
  std::optional<util::UtcTime> idle_started_at;
  // When the window was presented on the member's return: the base of the answer's latency.
  std::optional<util::UtcTime> prompt_shown_at;
  // When the window was last presented: the base of its confirmation deadline.
  std::optional<util::UtcTime> window_created_at;
  // The listener's last-input second at the pause or the last tear-down: a different one is the
  // member's return.
  std::uint64_t reactivation_mark = 0;
  std::uint32_t confirm_reports_sent = 0;
  HoldOff hold_off;
};

// Why a running session pauses for a decision.
enum class IdlePause { Idle, Sleep };

// What the prompt has the session it interrupts do.
class IdleSession {
 public:
  virtual ~IdleSession() = default;
  // The running session pauses at `at`: it counts no more, its open slot is no longer published,
  // and its row holds the work up to `at` only. An idle pause discards the screenshots since.
  virtual void pause_work(util::UtcTime at, IdlePause why) = 0;
  // ALWAYS kept the time away: the session's idle time counts from `now`.
  virtual void count_idle_as_work(util::UtcTime now) = 0;
  // KeepIdleTime: the paused session runs again at `now`, its chunk taking the span in.
  virtual void keep_span_as_work(util::UtcTime now) = 0;
  // ResumeAfterIdle, or a Stop at the prompt: the work ends at `idle_start` and the span up to
  // `now` is recorded as idle time; refused, both are kept until the store takes them (`what`
  // names the decision in the log). Without a start the open chunk is dropped. True when an idle
  // period was recorded.
  virtual bool end_work_before(std::optional<util::UtcTime> idle_start, util::UtcTime now,
                               std::string_view what) = 0;
};

// Where a sleep pauses the running session: its last input (the tick before the gap when none),
// with the chunk's seconds up to there.
struct SleepPause {
  util::UtcTime at{};
  std::int64_t worked_secs = 0;
};

class IdlePrompt {
 public:
  IdlePrompt(std::shared_ptr<TimerUi> ui, std::shared_ptr<IdleWindowLoadState> window,
             std::shared_ptr<ActivityRecord> activity, IdleSession& session);

  const IdlePromptState& state() const { return st_; }
  bool pending() const { return st_.idle_window_opened; }

  // The running tick's idle check at `now`, the listener's last input taken in at
  // `last_activity` and the input hooks' idle seconds `os_idle`: true when the session paused.
  bool check(util::UtcTime now, util::UtcTime last_activity, std::optional<std::int64_t> os_idle,
             const db::models::TrackingSettings& settings);
  // A tick that is not on a break took in a gap of `real_elapsed` seconds the machine slept: a
  // running session pauses at `pause`; a pending decision is presented (or its window updated).
  void sleep_gap(util::UtcTime now, std::int64_t real_elapsed, SleepPause pause,
                 const db::models::TrackingSettings& settings);
  // A tick while a decision is pending: the window is presented once the member is back, updated
  // while it is shown, and torn down when it never says it is ready.
  void tick(util::UtcTime now, db::models::KeepIdleMode mode);

  // KeepIdleTime when the span began more than IDLE_RECOVERY_WINDOW_SECS ago: refused (the
  // member is told), and to be taken as a Stop.
  bool keep_is_abandoned(util::UtcTime now);
  void keep(util::UtcTime now);
  // ResumeAfterIdle's part here, while a decision is pending: the span is settled and the
  // decision over. True when an idle period was recorded.
  bool discard(util::UtcTime now);
  // A Stop at the prompt: the span is settled. False when no span was pending.
  bool stop(util::UtcTime now);
  void window_ready();
  // The session starts, stops or breaks: no decision is pending any more. True when one was.
  bool end();

 private:
  void pause(util::UtcTime at, IdleReason reason, IdlePause why);
  // Presents the window for the pending decision; false when it could not be shown.
  bool present_idle_window(util::UtcTime now, std::int64_t idle);
  // Closes the shown window; the decision stays pending and is presented again on the next input.
  void tear_down_idle_window();
  void emit_idle_update(std::int64_t idle);

  std::shared_ptr<TimerUi> ui_;
  std::shared_ptr<IdleWindowLoadState> window_;
  std::shared_ptr<ActivityRecord> activity_;
  IdleSession& session_;
  IdlePromptState st_;
};

}  // namespace tembrel::timer
