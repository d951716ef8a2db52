#include "app/commands/timer_state.hpp"
#include "util/runtime/notify.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tembrel::app::commands {
namespace {

using namespace std::chrono_literals;

TEST(TimerStateCommand, ReflectsTheHandle) {
  auto c = timer::make_timer_cells(std::string{"last-project"});
  EXPECT_EQ(cmd_get_timer_state(c.handle).dump(), R"({"is_running":false,"project_id":"last-project","on_break":false})");
  c.handle.on_break->store(true);
  c.handle.project_id->set(std::nullopt);
  EXPECT_EQ(cmd_get_timer_state(c.handle).dump(), R"({"is_running":false,"project_id":null,"on_break":true})");
}

TEST(QuitCommands, StopAndQuitStopsFirstForceQuitDoesNot) {
  auto c = timer::make_timer_cells();
  int exits = 0;
  auto exit_app = [&] { ++exits; };
  // Idle: exits at once, nothing queued.
  EXPECT_TRUE(cmd_stop_and_quit(c.handle, exit_app, 3s).is_null());
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(c.inbox->size(), 0u);
  // Running: Stop is queued and confirmed before the exit.
  c.handle.running->store(true);
  std::atomic<bool> confirmed{false};
  std::thread actor([&] {
    timer::TimerCommand cmd;
    if (c.inbox->recv_until(std::chrono::steady_clock::now() + 2s, cmd) == timer::RecvStatus::Received) {
      confirmed = true;
      c.handle.stopped->notify_one(cmd.ticket);
    }
  });
  cmd_stop_and_quit(c.handle, [&] {
    EXPECT_TRUE(confirmed.load());
    ++exits;
  }, 3s);
  actor.join();
  EXPECT_EQ(exits, 2);
  // Force quit while running: no Stop, the progress is saved before the exit.
  std::atomic<bool> saved{false};
  std::thread saver([&] {
    timer::TimerCommand cmd;
    if (c.inbox->recv_until(std::chrono::steady_clock::now() + 2s, cmd) == timer::RecvStatus::Received &&
        cmd.tag == timer::TimerCommandTag::SaveProgress) {
      saved = true;
      c.handle.progress_saved->notify_waiters();
    }
  });
  EXPECT_TRUE(cmd_force_quit(&c.handle, [&] {
    EXPECT_TRUE(saved.load());
    ++exits;
  }).is_null());
  saver.join();
  EXPECT_EQ(exits, 3);
  // Stopped: exits at once, nothing queued.
  c.handle.running->store(false);
  EXPECT_TRUE(cmd_force_quit(&c.handle, exit_app).is_null());
  EXPECT_EQ(exits, 4);
  EXPECT_EQ(c.inbox->size(), 0u);
}

// However stuck the actor (busy in the store, its inbox full), the force quit exits in bounded time.
TEST(QuitCommands, ForceQuitWithAStuckActorStillExits) {
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "inbox full" : "nobody answers");
    auto c = timer::make_timer_cells();
    c.handle.running->store(true);
    while (full && c.inbox->try_send(timer::TimerCommand::stop()) == timer::SendStatus::Sent) {
    }
    int exits = 0;
    const auto t0 = std::chrono::steady_clock::now();
    cmd_force_quit(&c.handle, [&] { ++exits; }, 1s);
    EXPECT_EQ(exits, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  }
}

}  // namespace
}  // namespace tembrel::app::commands
