#include <gtest/gtest.h>

#include <thread>

#include "support/wait_for.hpp"
#include "timer/quit.hpp"
#include "timer/testing/timer_fixture.hpp"
#include "util/runtime/notify.hpp"

namespace tembrel::timer::testing {
namespace {

using namespace std::chrono_literals;

class ActorLoopTest : public TimerFixture {
 protected:
  void run() {
    thread_ = std::thread([in = inputs(), inbox = cells_.inbox] { run_timer_actor(in, inbox); });
  }
  void finish() {
    cells_.inbox->close();
    thread_.join();
  }
  // The actor runs on its own thread: what it does shows within a few seconds.
  static bool eventually(const std::function<bool()>& f) { return tembrel::testing::wait_for(f, 3s); }
  std::thread thread_;
};

TEST_F(ActorLoopTest, CarriesMessagesAndTicksUntilTheInboxCloses) {
  run();
  ASSERT_EQ(cells_.handle.tx.send(timer::TimerCommand::start("p")), timer::SendStatus::Sent);
  ASSERT_TRUE(eventually([&] { return cells_.handle.running->load(); }));
  clock_->advance(5s);
  ASSERT_TRUE(eventually([&] { return ui_->payloads("timer-tick").size() >= 2; }));  // a tick came by
  EXPECT_TRUE(timer::stop_timer_for_quit(cells_.handle, 3s));
  EXPECT_FALSE(cells_.handle.running->load());
  finish();
  const auto rows = slots();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].duration_secs, 5);
  EXPECT_EQ(rows[0].synced, 0);
}

TEST_F(ActorLoopTest, QueuedMessagesAreTakenBeforeTheEnd) {
  ASSERT_EQ(cells_.inbox->try_send(timer::TimerCommand::start("p")), timer::SendStatus::Sent);
  ASSERT_EQ(cells_.inbox->try_send(timer::TimerCommand::stop()), timer::SendStatus::Sent);
  cells_.inbox->close();
  run();
  thread_.join();
  EXPECT_EQ(cells_.handle.stopped->count(), 1u);
  EXPECT_TRUE(slots().empty());  // started and stopped within one second: nothing to keep
}

}  // namespace
}  // namespace tembrel::timer::testing
