#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/state/cells.hpp"
#include "app/state/managed_state.hpp"
#include "app/state/quit.hpp"
#include "app/state/timer_handle.hpp"
#include "app/state/timer_inbox.hpp"

namespace tembrel::app::state {
namespace {

using namespace std::chrono_literals;

TEST(Notification, KeepsAtMostOneSignalForTheNextWaiter) {
  Notification n;
  n.notify_one();
  n.notify_one();
  EXPECT_TRUE(n.wait_for(0ms));
  EXPECT_FALSE(n.wait_for(10ms));
  n.notify_waiters();  // nobody waits: nothing kept
  EXPECT_FALSE(n.wait_for(10ms));
  EXPECT_EQ(n.count(), 2u);
}

TEST(Notification, ReplyRightAfterTheTriggerIsNotMissed) {
  Notification request, reply;
  std::thread responder([&] {
    if (request.wait_for(2s)) reply.notify_waiters();
  });
  EXPECT_TRUE(reply.trigger_and_wait([&] { request.notify_one(); }, 2s));
  responder.join();
}

TEST(Notification, ASignalFromBeforeTheTriggerDoesNotCount) {
  Notification reply;
  reply.notify_one();  // left over from an earlier exchange
  EXPECT_FALSE(reply.trigger_and_wait([] {}, 20ms));
}

TEST(Notification, WaitMarkNeedsItsOwnMark) {
  Notification n;
  n.notify_one(1);
  EXPECT_FALSE(n.wait_mark(2, 10ms));
  std::thread later([&] {
    std::this_thread::sleep_for(20ms);
    n.notify_one(2);
  });
  EXPECT_TRUE(n.wait_mark(2, 2s));
  later.join();
}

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
  EXPECT_FALSE(c.handle.idle_prompt->outstanding());
  c.handle.idle_prompt->opened = 3;
  EXPECT_TRUE(c.handle.idle_prompt->outstanding());
  c.handle.idle_prompt->resolve_up_to(3);
  c.handle.idle_prompt->resolve_up_to(1);
  EXPECT_EQ(c.handle.idle_prompt->resolved.load(), 3u);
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

TEST(ManagedState, DistinctTypesWithTheirDefaults) {
  PendingUpdate pending;
  EXPECT_EQ(pending.get(), std::nullopt);
  OnlineStatusCache online;
  EXPECT_EQ(online.get(), std::nullopt);
  SignedIn signed_in{true};
  EXPECT_TRUE(signed_in.get());
  BrowserSignInState sign_in;
  int cancelled = 0;
  sign_in.set(std::function<void()>([&] { ++cancelled; }));
  if (auto cancel = sign_in.take()) (*cancel)();
  EXPECT_EQ(cancelled, 1);
  EXPECT_EQ(sign_in.get(), std::nullopt);
}

}  // namespace
}  // namespace tembrel::app::state
