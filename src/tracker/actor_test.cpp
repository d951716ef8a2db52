#include "tracker/actor.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "util/runtime/gate.hpp"
#include "util/runtime/testing/virtual_runtime.hpp"

namespace tembrel::tracker {
namespace {

struct Fixture {
  std::shared_ptr<ActivityRecord> record = std::make_shared<ActivityRecord>();
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
  TrackerActor actor{record, running};

  void input(bool keyboard, bool mouse) {
    record->any_input = keyboard || mouse;
    record->keyboard_input = keyboard;
    record->mouse_input = mouse;
  }
};

TEST(TrackerActor, StoppedTimerCountsNothingAndLeavesTheFlags) {
  Fixture f;
  f.running->store(false);
  f.input(true, false);
  f.record->total_seconds = 9;
  EXPECT_EQ(f.actor.on_tick(), std::nullopt);
  EXPECT_TRUE(f.record->any_input && f.record->keyboard_input);
  EXPECT_EQ(f.record->total_seconds, 9u);
}

TEST(TrackerActor, EachTickCountsOneSecondAndItsInput) {
  struct Step {
    bool keyboard, mouse;
    ActivityTickPayload expect;
  };
  // {A, T, percent, K, M, keyboard_percent, mouse_percent}
  const Step steps[] = {
      {true, true, {1, 1, 100, 1, 1, 100, 100}},
      {false, false, {1, 2, 50, 1, 1, 50, 50}},
      {false, false, {1, 3, 33, 1, 1, 33, 33}},
      {false, true, {2, 4, 50, 1, 2, 25, 50}},
      {true, false, {3, 5, 60, 2, 2, 40, 40}},
  };
  Fixture f;
  for (const auto& s : steps) {
    f.input(s.keyboard, s.mouse);
    EXPECT_EQ(f.actor.on_tick(), s.expect) << s.expect.total_seconds;
    EXPECT_FALSE(f.record->any_input || f.record->keyboard_input || f.record->mouse_input);
  }
}

TEST(TrackerActor, AResetRequestDropsOneTickThenCountingGoesOn) {
  Fixture f;
  f.input(true, true);
  reset_activity(*f.record);
  f.input(true, true);
  EXPECT_EQ(f.actor.on_tick(), std::nullopt);
  EXPECT_FALSE(f.record->reset_pending || f.record->any_input || f.record->keyboard_input || f.record->mouse_input);
  EXPECT_EQ(f.record->total_seconds, 0u);
  f.input(false, true);
  EXPECT_EQ(f.actor.on_tick(), (ActivityTickPayload{1, 1, 100, 0, 1, 0, 100}));
}

TEST(TrackerActor, PercentagesHoldAtTheEdgesOf32Bits) {
  struct Case {
    std::uint32_t part, total, percent;
  };
  const Case cases[] = {{1, 3, 33}, {0, 0, 0}, {5, 0, 0}, {50'000'000, 100'000'000, 42}, {3, 2, 150}};
  for (const auto& c : cases) EXPECT_EQ(activity_percent(c.part, c.total), c.percent) << c.part << "/" << c.total;
  // A wrapped total of 0 gives 0 everywhere; counters above the total are held at 100.
  Fixture f;
  f.record->total_seconds = UINT32_MAX;
  f.record->active_seconds = 10;
  f.input(true, false);
  const auto p = f.actor.on_tick();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->total_seconds, 0u);
  EXPECT_EQ(p->percent, 0u);
  Fixture g;
  g.record->active_seconds = 7;
  g.record->keyboard_active_seconds = 7;
  EXPECT_EQ(g.actor.on_tick(), (ActivityTickPayload{7, 1, 100, 7, 0, 100, 0}));
}

TEST(TrackerActor, PayloadKeysInOrder) {
  EXPECT_EQ(to_json(ActivityTickPayload{1, 2, 50, 1, 0, 50, 0}).dump(),
            R"({"active_seconds":1,"total_seconds":2,"percent":50,"keyboard_active_seconds":1,)"
            R"("mouse_active_seconds":0,"keyboard_percent":50,"mouse_percent":0})");
}

TEST(TrackerActorLoop, TicksOnASecondGridAndSkipsWhatItMissed) {
  util::runtime::VirtualRuntime rt;
  auto record = std::make_shared<ActivityRecord>();
  auto running = std::make_shared<std::atomic<bool>>(true);
  std::vector<std::uint32_t> totals;
  rt.spawn(run_tracker_actor([&](const ActivityTickPayload& p) { totals.push_back(p.total_seconds); }, record, running,
                             rt.timers()));
  rt.run_until_idle();
  rt.advance(std::chrono::milliseconds{2500});
  EXPECT_EQ(totals, (std::vector<std::uint32_t>{1, 2, 3}));
  // A suspended hour adds one second, not 3600, and the grid goes on.
  rt.clock().advance(std::chrono::hours{1});
  rt.timers().fire_due();
  rt.run_until_idle();
  EXPECT_EQ(totals.back(), 4u);
  rt.advance(std::chrono::seconds{1});
  EXPECT_EQ(totals.back(), 5u);
}

// While the timer is stopped the loop sleeps on the gate, not on a timer; a session counts its
// seconds on the grid the loop had, as it did when stopped ticks only found nothing to do.
TEST(TrackerActorLoop, WaitsForTheTimerWhileItIsStoppedAndKeepsItsGrid) {
  util::runtime::VirtualRuntime rt;
  auto record = std::make_shared<ActivityRecord>();
  auto running = std::make_shared<std::atomic<bool>>(false);
  auto gate = std::make_shared<util::runtime::Gate>(false);
  std::vector<util::MonoTime> sent;
  const auto t0 = rt.clock().now_mono();
  rt.spawn(run_tracker_actor([&](const ActivityTickPayload&) { sent.push_back(rt.clock().now_mono()); }, record,
                             running, rt.timers(), gate));
  rt.run_until_idle();
  EXPECT_EQ(rt.timers().sleepers(), 0u);
  rt.advance(std::chrono::milliseconds{5400});
  running->store(true);
  gate->set(true);
  rt.run_until_idle();
  EXPECT_TRUE(sent.empty());
  rt.advance(std::chrono::milliseconds{600});
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0] - t0, std::chrono::seconds{6});
  EXPECT_EQ(record->total_seconds.load(), 1u);
  rt.advance(std::chrono::seconds{2});
  EXPECT_EQ(sent.size(), 3u);
  // Stopped again: one more tick finds nothing to count, then the loop waits.
  running->store(false);
  gate->set(false);
  rt.advance(std::chrono::seconds{1});
  EXPECT_EQ(rt.timers().sleepers(), 0u);
  EXPECT_EQ(sent.size(), 3u);
}

}  // namespace
}  // namespace tembrel::tracker
