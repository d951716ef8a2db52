#include "util/runtime/gate.hpp"

#include "util/runtime/interval.hpp"
#include "util/runtime/runtime.hpp"
#include "util/runtime/testing/virtual_runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace tembrel::util::runtime {
namespace {

using namespace std::chrono_literals;

Task<void> count_when_open(Gate& g, int& woken) {
  co_await g.until_open();
  ++woken;
}

TEST(GateTest, CoroutinesWaitUntilItOpensAndClosingWakesNobody) {
  VirtualRuntime rt;
  Gate g;
  int woken = 0;
  rt.spawn(count_when_open(g, woken));
  rt.spawn(count_when_open(g, woken));
  auto cancelled = rt.spawn(count_when_open(g, woken));
  rt.run_until_idle();
  g.set(false);
  rt.run_until_idle();
  EXPECT_EQ(woken, 0);
  cancelled.cancel();
  rt.run_until_idle();
  g.set(true);
  rt.run_until_idle();
  EXPECT_EQ(woken, 2) << "every waiter but the cancelled one";
  // While open, nobody parks.
  rt.spawn(count_when_open(g, woken));
  rt.run_until_idle();
  EXPECT_EQ(woken, 3);
  g.set(false);
  rt.spawn(count_when_open(g, woken));
  rt.run_until_idle();
  EXPECT_EQ(woken, 3);
  g.set(true);
  rt.run_until_idle();
  EXPECT_EQ(woken, 4);
}

// Holds the gate only weakly, like a long-lived worker that waits on a gate it was handed;
// `released` turns true when its frame goes, run to the end or dropped.
Task<void> count_when_open_weakly(std::weak_ptr<Gate>& g, int& woken, bool& released) {
  struct OnRelease {
    bool* flag;
    ~OnRelease() { *flag = true; }
  } on_release{&released};
  co_await Gate::until_open(g);
  ++woken;
}

TEST(GateTest, AWeakWaiterWakesWhenItOpensAndEndsWithTheGate) {
  for (const bool open_it : {true, false}) {
    SCOPED_TRACE(open_it ? "opened" : "dropped");
    VirtualRuntime rt;
    auto gate = std::make_shared<Gate>(false);
    std::weak_ptr<Gate> weak = gate;
    int woken = 0;
    bool released = false;
    rt.spawn(count_when_open_weakly(weak, woken, released));
    rt.run_until_idle();
    EXPECT_FALSE(released);
    if (open_it) {
      gate->set(true);
    } else {
      gate.reset();  // nobody else holds it: the parked waiter must not keep it alive
    }
    rt.run_until_idle();
    EXPECT_EQ(woken, open_it ? 1 : 0);
    EXPECT_TRUE(released);
    EXPECT_EQ(weak.expired(), !open_it);
  }
}

TEST(GateTest, AThreadWaitsUntilItOpensOrItIsAskedToStop) {
  Gate g;
  std::promise<bool> opened;
  std::jthread waiter([&](std::stop_token st) { opened.set_value(g.wait_open(st)); });
  auto result = opened.get_future();
  EXPECT_EQ(result.wait_for(20ms), std::future_status::timeout);
  g.set(true);
  EXPECT_TRUE(result.get());
  waiter.join();

  g.set(false);
  std::promise<bool> stopped;
  std::jthread stopping([&](std::stop_token st) { stopped.set_value(g.wait_open(st)); });
  auto given_up = stopped.get_future();
  EXPECT_EQ(given_up.wait_for(20ms), std::future_status::timeout);
  stopping.request_stop();
  EXPECT_FALSE(given_up.get());
}

TEST(GateTest, OpenedFromAPlainThreadWakesATaskOnTheWorkers) {
  Runtime rt({.worker_threads = 2, .blocking_threads = 1});
  Gate g;
  std::thread opener([&] {
    std::this_thread::sleep_for(20ms);
    g.set(true);
  });
  block_on(rt, g.until_open());
  opener.join();
  EXPECT_TRUE(g.is_open());
}

// The way a periodic worker parks: after a tick with nothing to do it waits for the gate, and
// then goes on on the grid it had instead of ticking at the moment it was woken.
TEST(GateTest, AParkedIntervalGoesOnOnItsOwnGrid) {
  VirtualRuntime rt;
  Gate g(true);
  const auto t0 = rt.clock().now_mono();
  std::vector<std::chrono::milliseconds> ticks;
  rt.spawn([](VirtualRuntime& rt, Gate& g, std::vector<std::chrono::milliseconds>& ticks, MonoTime t0) -> Task<void> {
    Interval iv(rt.timers(), 1s);
    for (;;) {
      co_await iv.tick();
      ticks.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(rt.clock().now_mono() - t0));
      if (!g.is_open()) {
        co_await g.until_open();
        iv.skip_missed();
      }
    }
  }(rt, g, ticks, t0));
  rt.run_until_idle();
  rt.advance(1500ms);
  EXPECT_EQ(ticks, (std::vector<std::chrono::milliseconds>{0ms, 1000ms}));
  g.set(false);
  rt.advance(1000ms);  // the tick at 2 s finds the gate closed and parks
  rt.advance(3300ms);  // 5.8 s: nothing ticks while parked
  EXPECT_EQ(ticks, (std::vector<std::chrono::milliseconds>{0ms, 1000ms, 2000ms}));
  g.set(true);
  rt.run_until_idle();
  rt.advance(150ms);
  EXPECT_EQ(ticks.size(), 3u) << "woken at 5.8 s, the next tick is the grid's 6 s";
  rt.advance(50ms);
  EXPECT_EQ(ticks.back(), 6000ms);
  rt.advance(1000ms);
  EXPECT_EQ(ticks.back(), 7000ms);
}

}  // namespace
}  // namespace tembrel::util::runtime
