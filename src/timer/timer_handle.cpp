#include "timer/timer_handle.hpp"

#include "timer/start_answers.hpp"
#include "util/runtime/notify.hpp"
#include "util/runtime/rounds.hpp"

namespace tembrel::timer {

SendStatus TimerHandle::stop(std::optional<std::chrono::nanoseconds> room) const {
  std::uint64_t ticket = 0;
  return tx.inbox() ? tx.inbox()->send_stop(room, ticket) : SendStatus::Closed;
}

StopOutcome TimerHandle::stop_and_wait(std::optional<std::chrono::nanoseconds> limit,
                                       std::optional<std::chrono::nanoseconds> room) const {
  if (!tx.inbox()) return StopOutcome::Closed;
  std::uint64_t ticket = 0;
  switch (tx.inbox()->send_stop(room, ticket)) {
    case SendStatus::Sent: break;
    case SendStatus::TimedOut: return StopOutcome::NoRoom;
    case SendStatus::Closed: return StopOutcome::Closed;
  }
  if (!stopped) return StopOutcome::Unanswered;
  if (limit) return stopped->wait_mark_blocking(ticket, *limit) ? StopOutcome::Taken : StopOutcome::NotTaken;
  // The condition variable's clock arithmetic does not take an endless limit: wait in hours.
  while (!stopped->wait_mark_blocking(ticket, std::chrono::hours{1})) {
  }
  return StopOutcome::Taken;
}

bool TimerHandle::save_progress_and_wait(std::chrono::nanoseconds limit) const {
  if (!tx.inbox() || !progress_saved) return false;
  bool queued = false;
  const bool answered = progress_saved->trigger_and_wait(
      [&] { queued = tx.send_for(TimerCommand::save_progress(), limit) == SendStatus::Sent; }, limit);
  return queued && answered;
}

TimerCells make_timer_cells(std::optional<std::string> last_project_id) {
  TimerCells c;
  c.inbox = std::make_shared<TimerInbox>(TIMER_CHANNEL_CAPACITY);
  c.handle.tx = TimerSender(c.inbox);
  c.handle.running = std::make_shared<std::atomic<bool>>(false);
  c.handle.project_id = std::make_shared<ProjectIdCell>(std::move(last_project_id));
  c.handle.stopped = std::make_shared<Notify>();
  c.handle.progress_saved = std::make_shared<Notify>();
  c.handle.stop_shot = std::make_shared<std::atomic<bool>>(false);
  c.handle.sync_wake = std::make_shared<Notify>();
  c.handle.sync_rounds = std::make_shared<util::runtime::Rounds>();
  c.handle.idle_window_state = std::make_shared<IdleWindowLoadState>();
  c.handle.on_break = std::make_shared<std::atomic<bool>>(false);
  c.handle.timer_active = util::runtime::make_gate(false);
  c.handle.start_answers = std::make_shared<StartAnswers>();
  c.open_slot_id = std::make_shared<OpenSlotIdCell>();
  c.wall_offset = std::make_shared<util::WallOffset>();
  c.activity = std::make_shared<ActivityRecord>();
  c.app_usage_flush = std::make_shared<Notify>();
  c.app_usage_flushed = std::make_shared<Notify>();
  c.active_app = std::make_shared<ActiveAppCell>();
  c.slots_with_input = std::make_shared<SlotsWithInput>();
  return c;
}

}  // namespace tembrel::timer
