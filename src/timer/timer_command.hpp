#pragma once
#include <cstdint>
#include <string>

namespace tembrel::timer {

// What the timer actor's inbox carries: a tag and one text, used by the variants that name a project.
enum class TimerCommandTag : std::uint64_t {
  Start = 0,
  Stop = 1,
  KeepIdleTime = 2,
  ResumeAfterIdle = 3,
  Break = 4,
  IdleWindowReady = 5,
  // Write the open slot's progress now, as the running tick does each minute (a quit that
  // leaves the timer running).
  SaveProgress = 6,
};

struct TimerCommand {
  TimerCommandTag tag = TimerCommandTag::Stop;
  std::string project_id;
  // Given by the inbox to each Stop it queues (1, 2, ...); the actor passes it on with `stopped`,
  // so a quit path can wait for its own Stop rather than an earlier one's signal. A Start whose
  // sender waits for the answer is numbered the same way, on its own (0: nobody waits).
  std::uint64_t ticket = 0;

  static TimerCommand start(std::string project) { return {TimerCommandTag::Start, std::move(project)}; }
  static TimerCommand stop() { return {TimerCommandTag::Stop, {}}; }
  static TimerCommand keep_idle_time() { return {TimerCommandTag::KeepIdleTime, {}}; }
  static TimerCommand resume_after_idle(std::string project) {
    return {TimerCommandTag::ResumeAfterIdle, std::move(project)};
  }
  static TimerCommand brk() { return {TimerCommandTag::Break, {}}; }
  static TimerCommand idle_window_ready() { return {TimerCommandTag::IdleWindowReady, {}}; }
  static TimerCommand save_progress() { return {TimerCommandTag::SaveProgress, {}}; }

  friend bool operator==(const TimerCommand&, const TimerCommand&) = default;
};

}  // namespace tembrel::timer
