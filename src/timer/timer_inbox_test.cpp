#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "timer/quit.hpp"
#include "timer/timer_handle.hpp"
#include "timer/timer_inbox.hpp"
#include "util/runtime/notify.hpp"

namespace tembrel::timer {
namespace {

using namespace std::chrono_literals;

TEST(TimerInbox, OrderCapacityAndClose) {
  TimerInbox inbox;
  for (int i = 0; i < 8; ++i) ASSERT_EQ(inbox.try_send(TimerCommand::start(std::to_string(i))), SendStatus::Sent);
  EXPECT_EQ(inbox.try_send(TimerCommand::stop()), SendStatus::TimedOut);
  std::atomic<bool> ninth_sent{false};
  std::thread ninth([&] {
    EXPECT_EQ(inbox.send(TimerCommand::start("8")), SendStatus::Sent);
    ninth_sent = true;
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(ninth_sent.load());  // waits for room
  EXPECT_EQ(inbox.try_recv()->project_id, "0");
  ninth.join();
  EXPECT_TRUE(ninth_sent.load());
  inbox.close();
  EXPECT_EQ(inbox.send(TimerCommand::stop()), SendStatus::Closed);
  std::vector<std::string> got;
  RecvStatus st;
  while (auto c = inbox.try_recv(&st)) got.push_back(c->project_id);
  EXPECT_EQ(st, RecvStatus::Closed);
  EXPECT_EQ(got, (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"}));
}

TEST(TimerInbox, StopsGetIncreasingTickets) {
  TimerInbox inbox;
  std::uint64_t a = 0, b = 0;
  ASSERT_EQ(inbox.send_stop(std::nullopt, a), SendStatus::Sent);
  ASSERT_EQ(inbox.send(TimerCommand::start("p")), SendStatus::Sent);
  ASSERT_EQ(inbox.send_stop(10ms, b), SendStatus::Sent);
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  EXPECT_EQ(inbox.try_recv()->ticket, 1u);
  EXPECT_EQ(inbox.try_recv()->ticket, 0u);
  EXPECT_EQ(inbox.try_recv()->ticket, 2u);
}

TEST(TimerCells, InitialValues) {
  auto c = make_timer_cells(std::string{"last"});
  EXPECT_FALSE(c.handle.running->load());
  EXPECT_FALSE(c.handle.on_break->load());
  EXPECT_FALSE(c.handle.stop_shot->load());
  EXPECT_EQ(c.handle.project_id->get(), "last");
  EXPECT_EQ(c.open_slot_id->get(), std::nullopt);
  EXPECT_EQ(c.activity->last_activity_secs.load(), 0u);
  EXPECT_EQ(c.inbox->capacity(), TIMER_CHANNEL_CAPACITY);
  EXPECT_FALSE(c.handle.idle_window_state->outstanding());
  c.handle.idle_window_state->generation = 3;
  EXPECT_TRUE(c.handle.idle_window_state->outstanding());
  c.handle.idle_window_state->dismiss_up_to(3);
  c.handle.idle_window_state->dismiss_up_to(1);
  EXPECT_EQ(c.handle.idle_window_state->dismissed_generation.load(), 3u);
}

// The quit path waits for the Stop it queued, not for a signal an earlier Stop left behind.
TEST(StopForQuit, WaitsForItsOwnStop) {
  auto c = make_timer_cells();
  std::uint64_t first = 0;
  ASSERT_EQ(c.inbox->send_stop(std::nullopt, first), SendStatus::Sent);
  (void)c.inbox->try_recv();
  c.handle.stopped->notify_one(first);  // the member's own Stop, long ago
  c.handle.running->store(true);
  std::atomic<bool> handled{false};
  std::thread actor([&] {
    TimerCommand cmd;
    ASSERT_EQ(c.inbox->recv_until(std::chrono::steady_clock::now() + 2s, cmd), RecvStatus::Received);
    std::this_thread::sleep_for(50ms);
    handled = true;
    c.handle.running->store(false);
    c.handle.stopped->notify_one(cmd.ticket);
  });
  EXPECT_TRUE(stop_timer_for_quit(c.handle, 3s));
  EXPECT_TRUE(handled.load());
  actor.join();
}

TEST(StopForQuit, IdleTimerQueuesNothingAndClosedInboxGivesUp) {
  auto c = make_timer_cells();
  EXPECT_FALSE(stop_timer_for_quit(c.handle, 3s));
  EXPECT_EQ(c.inbox->size(), 0u);
  c.handle.on_break->store(true);
  c.inbox->close();
  EXPECT_FALSE(stop_timer_for_quit(c.handle, 20ms));
}

}  // namespace
}  // namespace tembrel::timer
