// The wake-up signal and the channel as plain threads use them, and across threads and coroutines.
#include <gtest/gtest.h>

#include <thread>

#include "support/wait_for.hpp"
#include "util/runtime/channel.hpp"
#include "util/runtime/notify.hpp"
#include "util/runtime/testing/virtual_runtime.hpp"

namespace tembrel::util::runtime {
namespace {

using namespace std::chrono_literals;

TEST(NotifyBlocking, KeepsAtMostOneSignalForTheNextWaiter) {
  Notify n;
  n.notify_one();
  n.notify_one();
  EXPECT_TRUE(n.wait_blocking_for(0ms));
  EXPECT_FALSE(n.wait_blocking_for(10ms));
  n.notify_waiters();  // nobody waits: nothing kept
  EXPECT_FALSE(n.wait_blocking_for(10ms));
  EXPECT_EQ(n.count(), 2u);
}

TEST(NotifyBlocking, ReplyRightAfterTheTriggerIsNotMissed) {
  Notify request, reply;
  std::thread responder([&] {
    if (request.wait_blocking_for(2s)) reply.notify_waiters();
  });
  EXPECT_TRUE(reply.trigger_and_wait([&] { request.notify_one(); }, 2s));
  responder.join();
}

TEST(NotifyBlocking, ASignalFromBeforeTheTriggerDoesNotCount) {
  Notify reply;
  reply.notify_one();  // left over from an earlier exchange
  EXPECT_FALSE(reply.trigger_and_wait([] {}, 20ms));
}

TEST(NotifyBlocking, WaitMarkNeedsItsOwnMark) {
  Notify n;
  n.notify_one(1);
  EXPECT_FALSE(n.wait_mark_blocking(2, 10ms));
  std::thread later([&] {
    std::this_thread::sleep_for(20ms);
    n.notify_one(2);
  });
  EXPECT_TRUE(n.wait_mark_blocking(2, 2s));
  later.join();
}

// A plain thread signals while no coroutine waits (the timer stopping between two sync cycles):
// the signal is kept for the coroutine's next wait.
TEST(NotifyAcrossThreads, ASignalGivenWhileNobodyWaitsIsKept) {
  VirtualRuntime rt;
  auto n = std::make_shared<Notify>();
  std::thread([n] { n->notify_one(); }).join();
  bool woke = false;
  rt.spawn([](std::shared_ptr<Notify> t, bool& w) -> Task<void> {
    co_await t->wait();
    w = true;
  }(n, woke));
  rt.run_until_idle();
  EXPECT_TRUE(woke);
}

TEST(ChannelBlocking, ThreadsSendAndReceiveInOrderAndDrainAfterClose) {
  Channel<int> ch(2);
  EXPECT_EQ(ch.send_blocking(1), SendOutcome::Sent);
  EXPECT_EQ(ch.send_blocking(2), SendOutcome::Sent);
  EXPECT_EQ(ch.send_blocking(3, std::chrono::steady_clock::now() + 10ms), SendOutcome::TimedOut);
  std::thread third([&] { EXPECT_EQ(ch.send_blocking(3), SendOutcome::Sent); });  // waits for room
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ch.try_receive(), 1);
  third.join();
  ch.close();
  EXPECT_EQ(ch.send_blocking(4), SendOutcome::Closed);
  EXPECT_TRUE(ch.wait_ready_blocking(std::chrono::steady_clock::now()));
  EXPECT_EQ(ch.try_receive(), 2);
  EXPECT_EQ(ch.try_receive(), 3);
  EXPECT_EQ(ch.try_receive(), std::nullopt);
  EXPECT_TRUE(ch.wait_ready_blocking(std::chrono::steady_clock::now() + 1h)) << "closed and empty: nothing to wait for";
}

TEST(ChannelBlocking, AReceiverWaitsUntilAValueOrTheDeadline) {
  Channel<int> ch(1);
  EXPECT_FALSE(ch.wait_ready_blocking(std::chrono::steady_clock::now() + 10ms));
  std::thread sender([&] {
    std::this_thread::sleep_for(20ms);
    (void)ch.try_send(7);
  });
  EXPECT_TRUE(ch.wait_ready_blocking(std::chrono::steady_clock::now() + 5s));
  EXPECT_EQ(ch.try_receive(), 7);
  sender.join();
}

// A coroutine receives what a plain thread sends: the timer's senders run on the blocking pool.
TEST(ChannelBlocking, ACoroutineReceivesFromAThread) {
  VirtualRuntime rt;
  Channel<int> ch(1);
  std::vector<int> got;
  rt.spawn([](Channel<int>& c, std::vector<int>& out) -> Task<void> {
    while (auto v = co_await c.receive()) out.push_back(*v);
  }(ch, got));
  rt.run_until_idle();
  std::thread sender([&] {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ch.send_blocking(i), SendOutcome::Sent);
    ch.close();
  });
  tembrel::testing::wait_for(
      [&] {
        rt.run_until_idle();
        return got.size() >= 3;
      },
      1s, 2ms);
  sender.join();
  rt.run_until_idle();
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2}));
}

}  // namespace
}  // namespace tembrel::util::runtime
