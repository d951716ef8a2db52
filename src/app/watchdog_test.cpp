#include "app/watchdog.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "platform/fake/fake_input.hpp"
#include "support/wait_for.hpp"
#include "tracker/listener.hpp"
#include "util/log.hpp"
#include "util/runtime/gate.hpp"
#include "util/testing/manual_clock.hpp"

namespace tembrel::app {
namespace {

using namespace std::chrono_literals;
using tembrel::testing::wait_for;

TEST(ListenerStallWatch, RestartsOnlyAListenerSilentPastTheLimitThatIsNotParked) {
  struct Case {
    const char* name;
    std::optional<std::chrono::steady_clock::duration> silent;
    bool restarts;
  };
  const Case cases[] = {
      {"parked (waiting for the timer, or out a failure's pause)", std::nullopt, false},
      {"polling", 100ms, false},
      {"at the limit", kListenerStallLimit, false},
      {"past the limit", kListenerStallLimit + 1s, true},
      {"silent for an hour", 1h, true},
  };
  for (const auto& c : cases) {
    log::LogCapture logs;
    int restarts = 0;
    ListenerStallWatch watch([&] { return c.silent; }, [&] { ++restarts; });
    EXPECT_EQ(watch.on_check(), c.restarts) << c.name;
    EXPECT_EQ(restarts, c.restarts ? 1 : 0) << c.name;
    EXPECT_EQ(logs.messages().size(), c.restarts ? 1u : 0u) << c.name;
  }
  log::LogCapture logs;
  ListenerStallWatch watch([] { return std::optional<std::chrono::steady_clock::duration>(16s); }, [] {});
  ASSERT_TRUE(watch.on_check());
  EXPECT_EQ(logs.messages("tembrel_lib"),
            std::vector<std::string>{"[tracker] activity-listener has completed no poll for 16s \u2014 restarting it"});
}

// The real listener over the fake desk, its thread kept as the program keeps it.
class StalledListener : public ::testing::Test {
 protected:
  StalledListener() {
    env.open_poller = desk->opener();
    env.clock = std::make_shared<util::ManualClock>();
    env.fast_poll = 1ms;
    env.slow_poll = 1ms;
    env.restart_pause = 60s;
    env.timer_active = gate;
    listener = std::make_shared<RestartableListener>(
        [this](std::stop_token stop, std::shared_ptr<tracker::ListenerPulse> pulse) {
          tracker::ListenerEnv e = env;
          e.pulse = std::move(pulse);
          tracker::run_activity_listener(e, record, stop);
        },
        [this](std::function<void()> body, std::function<void()> ask_to_end, std::function<bool()>& finished) {
          return threads.start("activity-listener", std::move(body), std::move(ask_to_end), finished);
        });
    desk->set_frame(frame_at(0));
  }
  ~StalledListener() override {
    desk->end_hang();  // a thread in a hung read ends once it returns
    threads.stop_all();
  }
  static platform::InputFrame frame_at(std::int32_t x) {
    platform::InputFrame f;
    f.cursor = platform::PointerPoint{x, 0};
    return f;
  }
  // Checks as the watchdog does, at a test's pace, for `d`; the restarts made.
  int watch_for(std::chrono::milliseconds d) {
    ListenerStallWatch watch([this] { return listener->silent_for(); }, [this] { listener->restart(); }, 50ms);
    int restarts = 0;
    for (const auto until = std::chrono::steady_clock::now() + d; std::chrono::steady_clock::now() < until;) {
      restarts += watch.on_check();
      std::this_thread::sleep_for(5ms);
    }
    return restarts;
  }
  std::size_t stall_warnings() const {
    std::size_t n = 0;
    for (const auto& m : logs.messages("tembrel_lib")) n += m.starts_with("[tracker] activity-listener has completed no poll");
    return n;
  }

  log::LogCapture logs;
  std::shared_ptr<platform::fake::FakeInputDesk> desk = std::make_shared<platform::fake::FakeInputDesk>();
  std::shared_ptr<util::runtime::Gate> gate = std::make_shared<util::runtime::Gate>(true);
  tracker::ListenerEnv env;
  tracker::ActivityRecord record;
  util::runtime::OwnedThreads threads;
  std::shared_ptr<RestartableListener> listener;
};

// A poll that never returns (a call into the desktop without a deadline): the thread lives on but
// senses nothing. The watchdog starts another listener, which senses input again.
TEST_F(StalledListener, IsStartedAgainWithOneWarningAndSensesInputAgain) {
  ASSERT_FALSE(listener->start());
  ASSERT_TRUE(wait_for([&] { return desk->reads() > 2; }));
  desk->hang_reads(1, std::nullopt);
  ASSERT_TRUE(wait_for([&] { return desk->hung_reads() == 1; }));
  EXPECT_EQ(watch_for(300ms), 1);
  EXPECT_EQ(stall_warnings(), 1u);
  EXPECT_EQ(desk->opens(), 2) << "the new listener's own connection";
  EXPECT_FALSE(listener->finished());
  desk->set_frame(frame_at(40));
  EXPECT_TRUE(wait_for([&] { return record.mouse_input.load(); }));
  EXPECT_EQ(desk->hung_reads(), 1) << "the old thread is still in its read";
}

// Parked because the timer does not need input sensing, or out the pause after a failure: no
// progress is expected, and the listener is left alone.
TEST_F(StalledListener, AParkedListenerIsLeftAlone) {
  for (const bool failed : {false, true}) {
    logs.clear();
    if (failed) {
      desk->fail_reads(1);
      gate->set(true);
    } else {
      gate->set(false);
      ASSERT_FALSE(listener->start());
    }
    ASSERT_TRUE(wait_for([&] { return !listener->silent_for(); })) << failed;
    EXPECT_EQ(watch_for(200ms), 0) << failed;
    EXPECT_EQ(desk->opens(), 1) << failed;
    EXPECT_EQ(stall_warnings(), 0u) << failed;
  }
}

}  // namespace
}  // namespace tembrel::app
