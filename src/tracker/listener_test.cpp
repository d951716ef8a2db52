#include "tracker/listener.hpp"
#include "util/runtime/gate.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "platform/fake/fake_input.hpp"
#include "support/wait_for.hpp"
#include "util/log.hpp"
#include "util/testing/manual_clock.hpp"

namespace tembrel::tracker {
namespace {

using namespace std::chrono_literals;
using tembrel::testing::wait_for;
using platform::InputFrame;
using platform::PointerPoint;

InputFrame at(std::int32_t x, std::int32_t y) {
  InputFrame f;
  f.cursor = PointerPoint{x, y};
  return f;
}

TEST(ListenerMovement, CountsFromASquaredDistanceOfFiveAndOnlyThenMovesTheReference) {
  struct Case {
    const char* name;
    std::vector<PointerPoint> polls;
    std::vector<bool> moved;
    PointerPoint reference_after;
  };
  const Case cases[] = {
      {"two right, one down", {{2, 1}}, {true}, {2, 1}},
      {"two right alone", {{2, 0}}, {false}, {0, 0}},
      {"one pixel per poll adds up", {{1, 0}, {2, 0}, {3, 0}, {4, 0}}, {false, false, true, false}, {3, 0}},
      {"resting on a new point", {{5, 5}, {5, 5}, {5, 5}}, {true, false, false}, {5, 5}},
      {"back and forth within the threshold", {{1, 1}, {0, 0}, {-1, -1}}, {false, false, false}, {0, 0}},
      {"a 32-bit wide jump", {{INT32_MIN, INT32_MIN}}, {true}, {INT32_MIN, INT32_MIN}},
  };
  for (const auto& c : cases) {
    ListenerFrameLogic logic(at(0, 0));
    for (std::size_t i = 0; i < c.polls.size(); ++i) {
      const auto v = logic.on_frame(at(c.polls[i].x, c.polls[i].y));
      EXPECT_EQ(v.mouse, c.moved[i]) << c.name << " poll " << i;
      EXPECT_FALSE(v.keyboard) << c.name;
    }
    EXPECT_EQ(logic.reference(), c.reference_after) << c.name;
  }
}

TEST(ListenerMovement, AnUnreadablePointerReadsAsTheOrigin) {
  ListenerFrameLogic logic(at(100, 100));
  InputFrame lost;  // no cursor
  EXPECT_TRUE(logic.on_frame(lost).mouse);
  EXPECT_EQ(logic.reference(), (PointerPoint{0, 0}));
  EXPECT_TRUE(logic.on_frame(at(100, 100)).mouse);
}

TEST(ListenerButtons, AnyHeldButtonCountsAsMouseAtEveryPoll) {
  for (std::size_t b = 0; b < platform::kMouseButtonCount; ++b) {
    ListenerFrameLogic logic(at(7, 7));
    auto f = at(7, 7);
    f.buttons[b] = true;
    EXPECT_TRUE(logic.on_frame(f).mouse) << b;
    EXPECT_TRUE(logic.on_frame(f).mouse) << b;
    EXPECT_FALSE(logic.on_frame(at(7, 7)).mouse) << b;
  }
}

TEST(ListenerKeys, TheKeyTableDecidesWhatCounts) {
  struct Case {
    std::uint8_t vk;
    bool counts;
    const char* key;
  };
  const Case cases[] = {
      {0x08, true, "Backspace"},    {0x09, true, "Tab"},          {0x0D, true, "Enter"},
      {0x14, true, "Caps Lock"},    {0x1B, true, "Escape"},       {0x20, true, "Space"},
      {0x21, true, "Page Up"},      {0x28, true, "Down"},         {0x2D, true, "Insert"},
      {0x2E, true, "Delete"},       {0x30, true, "0"},            {0x39, true, "9"},
      {0x41, true, "A"},            {0x5A, true, "Z"},            {0x5B, true, "left Windows"},
      {0x5C, true, "right Windows"}, {0x60, true, "keypad 0"},    {0x6B, true, "keypad add"},
      {0x6C, false, "separator"},   {0x6D, true, "keypad subtract"}, {0x6F, true, "keypad divide"},
      {0x70, true, "F1"},           {0x83, true, "F20"},          {0x84, false, "F21"},
      {0x92, true, "NEC equal"},    {0xA0, true, "left Shift"},   {0xA5, true, "right Alt"},
      {0xBA, true, "OEM 1"},        {0xC0, true, "OEM 3"},        {0xDB, true, "OEM 4"},
      {0xDE, true, "OEM 7"},        {0x01, false, "left button"}, {0x02, false, "right button"},
      {0x10, false, "generic Shift"}, {0x11, false, "generic Ctrl"}, {0x12, false, "generic Alt"},
      {0x13, false, "Pause"},       {0x2C, false, "Print Screen"}, {0x5D, false, "Menu"},
      {0x90, false, "Num Lock"},    {0x91, false, "Scroll Lock"}, {0xAD, false, "Mute"},
      {0xB3, false, "Play"},        {0xE2, false, "OEM 102"},     {0xFF, false, "none"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_counted_key(c.vk), c.counts) << c.key;
    ListenerFrameLogic logic(at(0, 0));
    auto f = at(0, 0);
    f.keys_down.set(c.vk);
    const auto v = logic.on_frame(f);
    EXPECT_EQ(v.keyboard, c.counts) << c.key;
    EXPECT_FALSE(v.mouse) << c.key;
  }
  int table = 0;
  for (int vk = 0; vk < 256; ++vk) table += is_counted_key(static_cast<std::uint8_t>(vk));
  EXPECT_EQ(table, 107);
}

TEST(ListenerRecord, InputRaisesFlagsAndStampsTheSecondButNeverLowersAFlag) {
  ActivityRecord r;
  const util::UtcTime t{std::chrono::milliseconds{1'700'000'000'900}};
  record_input(r, {true, false}, t);
  EXPECT_TRUE(r.any_input && r.keyboard_input);
  EXPECT_FALSE(r.mouse_input);
  EXPECT_EQ(r.last_activity_secs, 1'700'000'000u);
  record_input(r, {false, true}, t + 2s);
  EXPECT_TRUE(r.keyboard_input && r.mouse_input);
  EXPECT_EQ(r.last_activity_secs, 1'700'000'002u);
  // A clock set back gives a smaller second.
  record_input(r, {false, true}, t - 100s);
  EXPECT_EQ(r.last_activity_secs, 1'699'999'900u);
}

TEST(ListenerRecord, AClockBeforeTheFirstSecondOf1970RecordsNothing) {
  for (auto t : {util::UtcTime{std::chrono::milliseconds{999}}, util::UtcTime{std::chrono::seconds{-5}}}) {
    ActivityRecord r;
    record_input(r, {true, true}, t);
    EXPECT_FALSE(r.any_input || r.keyboard_input || r.mouse_input);
    EXPECT_EQ(r.last_activity_secs, 0u);
  }
}

// The thread body over the fake desk.
class ListenerRun : public ::testing::Test {
 protected:
  ListenerRun() : desk(std::make_shared<platform::fake::FakeInputDesk>()) {
    env.open_poller = desk->opener();
    env.clock = clock;
    env.fast_poll = 1ms;
    env.slow_poll = 1ms;
    env.restart_pause = 50ms;
    env.emit_all = [this](std::string_view e) {
      std::lock_guard lock(mu);
      events.emplace_back(e);
    };
  }
  ~ListenerRun() override {
    if (thread.joinable()) {
      thread.request_stop();
      thread.join();
    }
  }
  void start() {
    thread = std::jthread([this](std::stop_token st) { run_activity_listener(env, record, st); });
  }
  // Tracking with nobody at the machine, over pollers that can wait for input.
  void start_tracking_with_waits(std::chrono::milliseconds fast, std::chrono::milliseconds slow) {
    desk->let_pollers_wait(true);
    env.fast_poll = fast;
    env.slow_poll = slow;
    record.tracking = true;
    desk->set_frame(at(0, 0));
    start();
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mu);
    return events;
  }
  std::shared_ptr<util::ManualClock> clock = std::make_shared<util::ManualClock>();
  std::shared_ptr<platform::fake::FakeInputDesk> desk;
  ListenerEnv env;
  ActivityRecord record;
  log::LogCapture logs;
  std::mutex mu;
  std::vector<std::string> events;
  std::jthread thread;
};

TEST_F(ListenerRun, SeesInputAndRaisesTheFlags) {
  desk->set_frame(at(0, 0));
  start();
  ASSERT_TRUE(wait_for([&] { return desk->reads() > 3; }));
  EXPECT_FALSE(record.any_input);
  auto f = at(0, 0);
  f.keys_down.set(0x41);
  desk->set_frame(f);
  ASSERT_TRUE(wait_for([&] { return record.keyboard_input.load(); }));
  EXPECT_TRUE(record.any_input);
  EXPECT_FALSE(record.mouse_input);
  EXPECT_EQ(record.last_activity_secs, 1'700'000'000u);
  EXPECT_EQ(seen(), std::vector<std::string>{"accessibility-granted"});
  EXPECT_TRUE(logs.contains("[tracker] listener thread started"));
}

TEST_F(ListenerRun, AFailedPollIsReportedAndPollingRestartsAfterThePause) {
  desk->set_frame(at(0, 0));
  start();
  ASSERT_TRUE(wait_for([&] { return desk->reads() > 2; }));
  desk->fail_reads(1);
  ASSERT_TRUE(wait_for([&] { return desk->opens() == 2; }));
  EXPECT_EQ(seen(), (std::vector<std::string>{"accessibility-granted", "accessibility-required",
                                              "accessibility-granted"}));
  EXPECT_TRUE(logs.contains("[tracker] poll panicked (accessibility revoked?) \u2014 restarting in 0s"));
  std::size_t running = 0;
  for (const auto& m : logs.messages()) running += m == "[tracker] activity listener running";
  EXPECT_EQ(running, 2u);
  // The new poll loop starts from a fresh reference point and sees input again.
  desk->set_frame(at(40, 40));
  ASSERT_TRUE(wait_for([&] { return record.mouse_input.load(); }));
}

// With the timer stopped nothing reads the listener: it stops polling until the timer needs it,
// and what the pointer did meanwhile is not taken for input of the new session.
TEST_F(ListenerRun, WaitsWhileTheTimerIsStoppedAndStartsAfreshWhenItIsNeeded) {
  auto gate = std::make_shared<util::runtime::Gate>(false);
  env.timer_active = gate;
  desk->set_frame(at(0, 0));
  start();
  ASSERT_TRUE(wait_for([&] { return desk->reads() >= 2; }));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(desk->reads(), 2) << "the first frame and one poll, then nothing";
  desk->set_frame(at(300, 300));
  gate->set(true);
  ASSERT_TRUE(wait_for([&] { return desk->reads() > 5; }));
  EXPECT_FALSE(record.any_input.load());
  desk->set_frame(at(310, 310));
  ASSERT_TRUE(wait_for([&] { return record.mouse_input.load(); }));
  // Closed again while tracking: the fast pace goes on, as the timer tracks.
  record.tracking.store(true);
  gate->set(false);
  const int before = desk->reads();
  EXPECT_TRUE(wait_for([&] { return desk->reads() > before + 5; }));
  // Stopping the thread while it waits ends it (the fixture joins it).
  record.tracking.store(false);
}

// Tracking with nobody at the machine: the listener waits for the desktop to report input instead
// of polling, reads the state as soon as it does, and polls at the fast pace while input goes on.
TEST_F(ListenerRun, WhileTrackingWithNothingHeldItWaitsForInputAndPollsWhileInputGoesOn) {
  start_tracking_with_waits(20ms, 60s);
  ASSERT_TRUE(wait_for([&] { return desk->waits() == 1; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(desk->reads(), 2) << "the first frame and one poll, then a wait";
  EXPECT_EQ(desk->waits(), 1);

  // A key goes down: read at once, then polled while it is held; up again, the listener waits.
  auto key = at(0, 0);
  key.keys_down.set(0x41);
  desk->set_frame(key);
  desk->input_event();
  ASSERT_TRUE(wait_for([&] { return record.keyboard_input.load(); }));
  ASSERT_TRUE(wait_for([&] { return desk->reads() >= 6; }));
  EXPECT_EQ(desk->waits(), 1) << "no wait while a key is held";
  desk->set_frame(at(0, 0));
  ASSERT_TRUE(wait_for([&] { return desk->waits() == 2; }));
  const int reads = desk->reads();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(desk->reads(), reads);

  // A move within the threshold wakes it but is no input: it waits again at once.
  desk->set_frame(at(1, 1));
  desk->input_event();
  ASSERT_TRUE(wait_for([&] { return desk->waits() == 3; }));
  EXPECT_EQ(desk->reads(), reads + 1);
  EXPECT_FALSE(record.mouse_input.load());
}

TEST_F(ListenerRun, AWaitLastsAtMostTheSlowPoll) {
  start_tracking_with_waits(1ms, 10ms);
  // Nobody at the machine and nothing reported: still one poll per slow poll.
  EXPECT_TRUE(wait_for([&] { return desk->waits() >= 5 && desk->reads() >= 6; }));
}

TEST_F(ListenerRun, APollNeverFollowsTheLastSoonerThanTheFastPoll) {
  start_tracking_with_waits(150ms, 60s);
  ASSERT_TRUE(wait_for([&] { return desk->waits() == 1; }));
  const auto polled = std::chrono::steady_clock::now();
  // Input reported right after the poll: the next read waits for the fast poll's time.
  desk->input_event();
  ASSERT_TRUE(wait_for([&] { return desk->reads() == 3; }));
  EXPECT_GE(std::chrono::steady_clock::now() - polled, 100ms);
}

TEST_F(ListenerRun, ItPollsWithoutWaitingWhenNotTrackingWhenToldNotToOrWhenThePollerCannotWait) {
  struct Case {
    const char* name;
    bool can_wait, tracking, waiting;
  };
  for (const Case c : {Case{"stopped", true, false, true}, Case{"told not to", true, true, false},
                       Case{"a poller that cannot wait", false, true, true}}) {
    auto d = std::make_shared<platform::fake::FakeInputDesk>();
    d->let_pollers_wait(c.can_wait);
    d->set_frame(at(0, 0));
    ListenerEnv e = env;
    e.open_poller = d->opener();
    e.wait_for_input = c.waiting;
    ActivityRecord r;
    r.tracking = c.tracking;
    {
      std::jthread t([&](std::stop_token st) { run_activity_listener(e, r, st); });
      ASSERT_TRUE(wait_for([&] { return d->reads() > 20; })) << c.name;
    }
    EXPECT_EQ(d->waits(), 0) << c.name;
  }
}

// A desktop that stops answering (another client grabbed the server, or it hangs): each poll
// gives up at the poller's limit, and the listener opens a new connection at once instead of
// pausing as after a failure, with one warning for the outage.
TEST_F(ListenerRun, APollTheDesktopDoesNotAnswerInTimeGetsANewConnectionAtOnceWithOneWarning) {
  env.restart_pause = 60s;  // a failure's pause would outlast the test
  desk->set_frame(at(0, 0));
  start();
  ASSERT_TRUE(wait_for([&] { return desk->reads() > 2; }));
  const auto warnings = [&] {
    std::size_t n = 0;
    for (const auto& m : logs.messages())
      n += m == "[tracker] the desktop did not answer a poll (the desktop did not answer in time) \u2014 reconnecting";
    return n;
  };
  for (std::size_t outage = 1; outage <= 2; ++outage) {
    const int opens = desk->opens();
    desk->hang_reads(3, 5ms);
    ASSERT_TRUE(wait_for([&] { return desk->opens() == opens + 3; })) << "outage " << outage;
    const int reads = desk->reads();
    ASSERT_TRUE(wait_for([&] { return desk->reads() > reads + 2; })) << "outage " << outage;
    EXPECT_EQ(desk->opens(), opens + 3) << "one connection for each poll not answered";
    desk->set_frame(at(static_cast<std::int32_t>(outage) * 50, 0));
    ASSERT_TRUE(wait_for([&] { return record.mouse_input.exchange(false); })) << "outage " << outage;
    EXPECT_EQ(warnings(), outage) << "one warning for the outage, however many connections it took";
  }
  EXPECT_FALSE(logs.contains("[tracker] poll panicked (accessibility revoked?) \u2014 restarting in 60s"));
  EXPECT_EQ(seen(), std::vector<std::string>{"accessibility-granted"}) << "the desktop was never out of reach";
}

// What the watchdog reads: the pulse beats while the listener polls, rests while a poll hangs,
// and is parked while the listener waits on purpose.
TEST_F(ListenerRun, ThePulseBeatsWhilePollingRestsWhileAPollHangsAndIsParkedWhileItWaitsOnPurpose) {
  auto gate = std::make_shared<util::runtime::Gate>(true);
  env.timer_active = gate;
  env.pulse = std::make_shared<ListenerPulse>();
  env.restart_pause = 60s;
  const auto silent = [&] { return env.pulse->silent_for(); };
  EXPECT_EQ(silent(), std::nullopt) << "parked before the thread starts";
  desk->set_frame(at(0, 0));
  start();
  ASSERT_TRUE(wait_for([&] { return desk->reads() > 2; }));
  EXPECT_TRUE(wait_for([&] { return silent() && *silent() < 500ms; })) << "polling";

  gate->set(false);
  EXPECT_TRUE(wait_for([&] { return !silent(); })) << "waiting for the timer";
  gate->set(true);
  EXPECT_TRUE(wait_for([&] { return silent() && *silent() < 500ms; })) << "polling again";

  desk->hang_reads(1, std::nullopt);
  ASSERT_TRUE(wait_for([&] { return desk->hung_reads() == 1; }));
  std::this_thread::sleep_for(30ms);
  ASSERT_TRUE(silent());
  EXPECT_GE(*silent(), 30ms) << "a poll that hangs";
  desk->fail_reads(1);
  desk->end_hang();
  EXPECT_TRUE(wait_for([&] { return !silent(); })) << "the pause after a failure";
}

TEST_F(ListenerRun, ADisplayThatCannotBeOpenedIsRetriedAfterEachPause) {
  desk->fail_opens(true);
  start();
  ASSERT_TRUE(wait_for([&] { return desk->opens() >= 2; }));
  desk->fail_opens(false);
  desk->set_frame(at(0, 0));
  ASSERT_TRUE(wait_for([&] { return desk->reads() > 1; }));
  const auto e = seen();
  ASSERT_GE(e.size(), 3u);
  EXPECT_EQ(e[0], "accessibility-granted");
  EXPECT_EQ(e[1], "accessibility-required");
}

}  // namespace
}  // namespace tembrel::tracker
