// The actor's decisions tick by tick: planned offsets fire on their own ticks, the stop-shot
// after 30 or more ticks of a chunk without a stored shot, nothing of the kind on an idle stop.
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "screenshot/actor.hpp"
#include "util/runtime/gate.hpp"
#include "util/log.hpp"
#include "util/runtime/testing/virtual_runtime.hpp"

namespace tembrel::screenshot {
namespace {
using db::models::TrackingSettings;

TrackingSettings settings(std::uint64_t amount = 3, bool enabled = true) {
  TrackingSettings s;
  s.amount_of_screenshots_per_interval = amount;
  s.screenshots_enabled = enabled;
  return s;
}

// Drives the schedule as the loop does; every shot is answered with `stored`.
struct Driver {
  ScreenshotSchedule schedule;
  std::atomic<bool> stop_requested{false};
  std::optional<std::int64_t> slot = 7;
  TrackingSettings current = settings();
  bool stored = true;
  std::vector<std::pair<std::uint64_t, DueShot>> shots;  // chunk_elapsed when taken, shot

  void tick(bool running) {
    const auto due = schedule.on_tick(running, current, running ? slot : std::nullopt, stop_requested);
    const auto at = schedule.chunk_elapsed();
    for (const auto& s : due) {
      shots.emplace_back(at, s);
      schedule.on_shot_done(s, stored);
    }
    schedule.end_tick();
  }
  void run(int ticks) {
    for (int i = 0; i < ticks; ++i) tick(true);
  }
  // A Stop command: the timer raises the flag, then clears its running flag.
  void stop_by_command() {
    stop_requested = true;
    tick(false);
  }
};

TEST(ScreenshotSchedule, PlannedOffsetsFireOnTheirTicksChunkAfterChunk) {
  Driver d;
  d.current = settings(10);
  d.tick(true);  // the session's first tick counts as second 1 and may fire an offset of 1
  for (int chunk = 0; chunk < 3; ++chunk) {
    const auto plan = d.schedule.planned_offsets();
    ASSERT_EQ(plan.size(), 10u);
    d.run(599 - static_cast<int>(d.schedule.chunk_elapsed()));
    ASSERT_EQ(d.shots.size(), plan.size());
    for (std::size_t i = 0; i < plan.size(); ++i) {
      EXPECT_EQ(d.shots[i].first, plan[i]);
      EXPECT_EQ(d.shots[i].second.label, "offset " + std::to_string(plan[i]) + "s");
      EXPECT_EQ(d.shots[i].second.slot_id, 7);
      EXPECT_FALSE(d.shots[i].second.stop_shot);
    }
    d.shots.clear();
    d.tick(true);  // rollover: a new plan, nothing due on this tick
    EXPECT_EQ(d.schedule.chunk_elapsed(), 0u);
    EXPECT_TRUE(d.shots.empty());
  }
}

TEST(ScreenshotSchedule, TheFirstTickOfASessionCountsAsItsFirstSecond) {
  Driver d;
  log::LogCapture logs;
  d.tick(true);
  EXPECT_EQ(d.schedule.chunk_elapsed(), 1u);
  const auto plan = d.schedule.planned_offsets();
  EXPECT_TRUE(logs.contains("[screenshot] planned 3 screenshot(s) at " + format_offsets(plan) + "s (chunk=600s)"));
  d.run(598);
  EXPECT_EQ(d.schedule.chunk_elapsed(), 599u);
  d.tick(true);
  EXPECT_EQ(d.schedule.chunk_elapsed(), 0u);
  EXPECT_TRUE(logs.contains("[screenshot] chunk rollover \u2014 planned 3 screenshot(s) at "));
}

TEST(ScreenshotSchedule, StopShotRules) {
  struct Case {
    const char* name;
    int ticks;
    bool by_command;
    TrackingSettings s;
    bool planned_shot_stored;  // a planned shot of the chunk stored rows
    bool has_slot;
    bool expect_stop_shot;
    const char* line;  // a log line the stop writes, or empty
  };
  const Case cases[] = {
      {"after 30 ticks", 30, true, settings(0), false, true, true,
       "[screenshot] stop-shot after 30s with no prior screenshot (slot 7)"},
      {"after 29 ticks", 29, true, settings(0), false, true, false, ""},
      {"idle stop", 45, false, settings(0), false, true, false,
       "[screenshot] stop-shot suppressed \u2014 idle/sleep transition (chunk_elapsed=45s)"},
      {"screenshots off", 45, true, settings(3, false), false, true, false, ""},
      {"a shot was stored", 599, true, settings(1), true, true, false, ""},
      {"the shot stored nothing", 599, true, settings(1), false, true, true, "stop-shot after 599s"},
      {"no slot seen", 45, true, settings(0), false, false, false,
       "[screenshot] stop-shot skipped \u2014 slot_id was not captured during session (chunk_elapsed=45s)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Driver d;
    d.current = c.s;
    d.stored = c.planned_shot_stored;
    if (!c.has_slot) d.slot.reset();
    d.run(c.ticks);
    const auto planned = d.shots.size();
    log::LogCapture logs;
    if (c.by_command) {
      d.stop_by_command();
    } else {
      d.tick(false);
    }
    const bool took = d.shots.size() > planned;
    EXPECT_EQ(took, c.expect_stop_shot);
    if (took) {
      EXPECT_EQ(d.shots.back().second.label, "stop");
      EXPECT_TRUE(d.shots.back().second.stop_shot);
      EXPECT_EQ(d.shots.back().second.slot_id, 7);
    }
    if (*c.line) {
      EXPECT_TRUE(logs.contains(c.line)) << c.line;
    }
    EXPECT_FALSE(logs.contains("stop-shot") && !*c.line);
    EXPECT_TRUE(logs.contains("[screenshot] timer stopped \u2014 scheduled shots cleared"));
    EXPECT_FALSE(d.stop_requested.load()) << "the flag is taken";
    EXPECT_EQ(d.schedule.chunk_elapsed(), 0u);
    EXPECT_TRUE(d.schedule.planned_offsets().empty());
  }
}

TEST(ScreenshotSchedule, ASettingsChangeKeepsOnlyLaterOffsets) {
  Driver d;
  d.run(200);
  d.current = settings(6);
  log::LogCapture logs;
  d.tick(true);  // counted tick 201
  const auto plan = d.schedule.planned_offsets();
  for (auto o : plan) EXPECT_GT(o, 201u);
  EXPECT_LE(plan.size(), 4u);  // the windows from 201 to 599
  EXPECT_GE(plan.size(), 3u);
  EXPECT_TRUE(logs.contains("[screenshot] settings changed \u2014 planned " + std::to_string(plan.size()) +
                            " remaining screenshot(s) at " + format_offsets(plan) + "s (chunk=600s, elapsed=201s)"));
  const auto before = d.shots.size();
  d.run(398);
  EXPECT_EQ(d.shots.size() - before, plan.size());
}

TEST(ScreenshotSchedule, SwitchedOffMidChunkTakesNoMoreShots) {
  Driver d;
  d.current = settings(10);
  d.run(100);
  const auto before = d.shots.size();
  d.current = settings(10, false);
  d.run(499);
  EXPECT_EQ(d.shots.size(), before);
  d.stop_by_command();
  EXPECT_EQ(d.shots.size(), before);
}

TEST(ScreenshotSchedule, ADueShotWithoutASlotIsSkippedWithAWarning) {
  Driver d;
  d.slot.reset();
  d.current = settings(10);
  log::LogCapture logs;
  d.run(599);
  EXPECT_TRUE(d.shots.empty());
  EXPECT_TRUE(logs.contains("[screenshot] skipping \u2014 no active slot_id at offset "));
}

TEST(ScreenshotSchedule, AStopAndStartBetweenTicksCarriesOn) {
  Driver d;
  d.run(50);
  d.stop_requested = true;  // Stop and Start both happened before the next tick
  d.run(1);
  EXPECT_EQ(d.schedule.chunk_elapsed(), 51u);
  EXPECT_TRUE(d.stop_requested.load()) << "kept for the next session start or stop";
}

// The loop on virtual time: the first tick at once, then one a second, a shot awaited in its tick.
TEST(ScreenshotActorLoop, TicksOncePerSecondAndTakesTheDueShots) {
  util::runtime::VirtualRuntime rt;
  ScreenshotActorInputs in;
  in.store.running = std::make_shared<std::atomic<bool>>(true);
  in.open_slot_id = std::make_shared<OpenSlotIdCell>(std::optional<std::int64_t>(42));
  auto s = settings(10);
  in.settings = std::make_shared<db::models::RuntimeSettings>(s);
  in.stop_requested = std::make_shared<std::atomic<bool>>(false);
  auto taken = std::make_shared<std::vector<DueShot>>();
  in.take_shot = [taken](const DueShot& shot) -> util::runtime::Task<bool> {
    taken->push_back(shot);
    co_return true;
  };
  std::optional<bool> audited;
  in.audit_permission = [&audited](bool granted) { audited = granted; };
  auto running = in.store.running;
  auto stop = in.stop_requested;
  log::LogCapture logs;
  auto task = rt.spawn(run_screenshot_actor(std::move(in), rt.timers()), "screenshot");
  rt.run_until_idle();
  EXPECT_TRUE(logs.contains("[screenshot] actor started"));
  EXPECT_EQ(audited, std::optional<bool>(true));
  rt.advance(std::chrono::seconds(599));
  EXPECT_EQ(taken->size(), 10u);
  for (const auto& t : *taken) EXPECT_EQ(t.slot_id, 42);
  stop->store(true);
  running->store(false);
  rt.advance(std::chrono::seconds(1));
  EXPECT_TRUE(logs.contains("[screenshot] timer stopped \u2014 scheduled shots cleared"));
  EXPECT_EQ(taken->size(), 10u) << "shots were stored in the chunk: no stop-shot";
  task.cancel();
  rt.run_until_idle();
}

// With the timer's gate: the stop is still dealt with on the tick after it (the stop-shot), then
// the loop waits; the next session is counted on the loop's grid (the shot's log line gives the
// counted seconds).
TEST(ScreenshotActorLoop, TakesTheStopShotThenWaitsForTheNextSession) {
  util::runtime::VirtualRuntime rt;
  ScreenshotActorInputs in;
  in.store.running = std::make_shared<std::atomic<bool>>(true);
  in.open_slot_id = std::make_shared<OpenSlotIdCell>(std::optional<std::int64_t>(7));
  in.settings = std::make_shared<db::models::RuntimeSettings>(settings(0));
  in.stop_requested = std::make_shared<std::atomic<bool>>(false);
  auto gate = std::make_shared<util::runtime::Gate>(true);
  in.timer_active = gate;
  auto taken = std::make_shared<std::vector<std::string>>();
  in.take_shot = [taken](const DueShot& shot) -> util::runtime::Task<bool> {
    taken->push_back(shot.label);
    co_return true;
  };
  auto running = in.store.running;
  auto stop = in.stop_requested;
  // The Stop command stops the timer and closes the gate in the same pass.
  auto stop_timer = [&] {
    stop->store(true);
    running->store(false);
    gate->set(false);
  };
  log::LogCapture logs;
  auto task = rt.spawn(run_screenshot_actor(std::move(in), rt.timers()), "screenshot");
  rt.run_until_idle();
  rt.advance(std::chrono::milliseconds{40'500});  // ticks at 0 .. 40 s
  stop_timer();
  rt.advance(std::chrono::milliseconds{500});
  EXPECT_EQ(*taken, std::vector<std::string>{"stop"});
  EXPECT_TRUE(logs.contains("[screenshot] stop-shot after 41s with no prior screenshot (slot 7)"));
  EXPECT_TRUE(logs.contains("[screenshot] timer stopped \u2014 scheduled shots cleared"));
  EXPECT_EQ(rt.timers().sleepers(), 0u) << "waiting on the gate, not on a timer";
  rt.advance(std::chrono::milliseconds{9300});  // 50.3 s
  running->store(true);
  gate->set(true);
  rt.advance(std::chrono::milliseconds{30'200});  // 80.5 s: ticks at 51 .. 80 s
  stop_timer();
  rt.advance(std::chrono::seconds{1});
  EXPECT_EQ(*taken, (std::vector<std::string>{"stop", "stop"}));
  EXPECT_TRUE(logs.contains("[screenshot] stop-shot after 30s with no prior screenshot (slot 7)"));
  // Parked on the closed gate, the loop does not keep it alive: when its last owner lets go, the
  // gate goes, and the parked loop with it, instead of both waiting for ever.
  std::weak_ptr<util::runtime::Gate> weak = gate;
  gate.reset();
  rt.run_until_idle();
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace tembrel::screenshot
