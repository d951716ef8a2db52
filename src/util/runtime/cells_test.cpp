#include <gtest/gtest.h>

#include <thread>

#include "util/runtime/cells.hpp"

namespace tembrel::util::runtime {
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

}  // namespace
}  // namespace tembrel::util::runtime
