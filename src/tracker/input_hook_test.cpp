#include "tracker/input_hook.hpp"

#include <gtest/gtest.h>

#include <chrono>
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
using platform::fake::FakeRawInputSource;
using platform::fake::FakeSystemIdleClock;

constexpr std::uint64_t kStart = 1'700'000'000;
constexpr std::string_view kLostWarning = "listener saw input the hook did not";

// A hook over fakes: the hook threads are real threads, joined at the end.
class HookFixture : public ::testing::Test {
 protected:
  HookFixture()
      : clock(std::make_shared<util::ManualClock>(util::UtcTime{std::chrono::seconds{kStart}})),
        source(std::make_shared<FakeRawInputSource>()),
        os(std::make_shared<FakeSystemIdleClock>()) {
    hook = std::make_shared<InputHook>(source, os, clock, [this](std::string, std::function<void()> body) {
      threads.emplace_back(std::move(body));
      return std::error_code{};
    });
  }
  ~HookFixture() override {
    hook->stop_installed();
    for (auto& t : threads) t.join();
  }

  void start_and_wait_installed() {
    const auto before = source->installs();
    hook->start_input_hook();
    ASSERT_TRUE(wait_for([&] { return source->installs() > before && hook->hook_generation() != 0; }));
  }
  void advance(std::int64_t secs) {
    clock->advance(std::chrono::seconds{secs});
    elapsed += secs;
  }
  std::uint64_t now() const { return kStart + static_cast<std::uint64_t>(elapsed); }

  std::shared_ptr<util::ManualClock> clock;
  std::shared_ptr<FakeRawInputSource> source;
  std::shared_ptr<FakeSystemIdleClock> os;
  std::shared_ptr<InputHook> hook;
  std::vector<std::thread> threads;
  std::int64_t elapsed = 0;
  log::LogCapture logs;
};

TEST_F(HookFixture, InstallationStampsTheSecondAndAnnouncesTheGeneration) {
  start_and_wait_installed();
  EXPECT_EQ(hook->hook_generation(), 1u);
  EXPECT_EQ(hook->last_input_secs(), kStart);
  EXPECT_TRUE(wait_for([&] { return logs.contains("[input-hook] installed (gen 1) \u2014 idle measured from real input"); }));
}

// The listener's last-activity second against the hook's: within the tolerance the hook clock
// answers; beyond it the system idle clock does.
TEST_F(HookFixture, ListenerWithinTenSecondsOfTheHookUsesTheHookClock) {
  start_and_wait_installed();
  os->set(777);
  struct Case {
    std::uint64_t listener_ahead;
    std::int64_t then_wait;
    std::optional<std::uint64_t> idle;
  };
  const Case cases[] = {{0, 0, 0}, {5, 30, 30}, {10, 0, 30}};
  for (const auto& c : cases) {
    advance(c.then_wait);
    EXPECT_EQ(hook->check_input_hook(hook->last_input_secs() + c.listener_ahead), c.idle) << c.listener_ahead;
  }
  EXPECT_FALSE(logs.contains(kLostWarning));
  EXPECT_EQ(source->installs(), 1);
  EXPECT_EQ(os->reads(), 0);
}

TEST_F(HookFixture, ListenerElevenSecondsAheadWarnsReinstallsAndFallsBack) {
  start_and_wait_installed();
  auto first = source->last_session();
  os->set(42);
  advance(20);
  EXPECT_EQ(hook->check_input_hook(kStart + 11), 42u);
  std::size_t warnings = 0;
  for (const auto& m : logs.messages()) warnings += m.find(kLostWarning) != std::string::npos;
  EXPECT_EQ(warnings, 1u);
  EXPECT_EQ(hook->last_reinstall_secs(), kStart + 20);
  EXPECT_TRUE(first->stopped());
  ASSERT_TRUE(wait_for([&] { return source->installs() == 2 && hook->hook_generation() == 2; }));
  // The old thread says goodbye on its own time, possibly after the new one has installed.
  EXPECT_TRUE(wait_for([&] { return logs.contains("[input-hook] removed (gen 1)"); }));
  // The new installation stamped the current second: the hook clock answers again.
  EXPECT_EQ(hook->check_input_hook(kStart + 11), 0u);
}

TEST_F(HookFixture, ReinstallsAtMostOnceAMinuteAndWarnsOncePerInstallation) {
  start_and_wait_installed();
  os->set(7);
  // Keep the hook silent so the mismatch persists across reinstallations.
  struct Step {
    std::int64_t advance;
    int installs_after;
  };
  const Step steps[] = {{20, 2}, {30, 2}, {29, 2}, {1, 3}};
  std::uint64_t listener = kStart + 20;
  for (const auto& s : steps) {
    advance(s.advance);
    listener += static_cast<std::uint64_t>(s.advance);
    // The listener is always far ahead of the (silent) hook's installation stamp.
    EXPECT_EQ(hook->check_input_hook(listener + 100), 7u);
    ASSERT_TRUE(wait_for([&] {
      return source->installs() == s.installs_after && hook->hook_generation() == std::uint64_t(s.installs_after);
    })) << s.advance;
  }
  std::size_t warnings = 0;
  for (const auto& m : logs.messages()) warnings += m.find(kLostWarning) != std::string::npos;
  // One per installation that saw the mismatch: generations 1 and 2 (the second after its own install).
  EXPECT_EQ(warnings, 2u);
}

TEST(InputHookRefused, EveryCallMeasuresWithTheSystemClockAndNoThreadStartsAgain) {
  using Stage = platform::HookInstallError::Stage;
  const std::pair<Stage, std::string_view> refusals[] = {
      {Stage::Display, "[input-hook] no display connection: nope \u2014 OS idle clock stays in use"},
      {Stage::Keyboard, "[input-hook] keyboard hook refused: nope \u2014 OS idle clock stays in use"},
      {Stage::Mouse, "[input-hook] mouse hook refused: nope \u2014 OS idle clock stays in use"},
  };
  for (const auto& [stage, text] : refusals) {
    log::LogCapture logs;
    auto clock = std::make_shared<util::ManualClock>();
    auto source = std::make_shared<FakeRawInputSource>();
    source->refuse(platform::HookInstallError{stage, "nope"});
    auto os = std::make_shared<FakeSystemIdleClock>();
    int threads = 0;
    auto hook = std::make_shared<InputHook>(source, os, clock, [&](std::string, std::function<void()> body) {
      ++threads;
      body();  // refused at once: runs to its end here
      return std::error_code{};
    });
    hook->start_input_hook();
    EXPECT_TRUE(logs.contains(text)) << text;
    EXPECT_EQ(hook->hook_generation(), 0u);
    os->set(3);
    for (int i = 0; i < 3; ++i) {
      clock->advance(std::chrono::seconds{100});
      EXPECT_EQ(hook->check_input_hook(UINT64_MAX), 3u);
    }
    os->set(std::nullopt);
    EXPECT_EQ(hook->check_input_hook(0), std::nullopt);
    EXPECT_EQ(threads, 1);
  }
}

TEST(InputHookSpawn, AHookThatStartsItsOwnThreadsEndsThemWhenItGoes) {
  log::LogCapture logs;
  auto source = std::make_shared<FakeRawInputSource>();
  auto hook = std::make_unique<InputHook>(source, std::make_shared<FakeSystemIdleClock>(),
                                          std::make_shared<util::ManualClock>());
  hook->start_input_hook();
  ASSERT_TRUE(wait_for([&] { return hook->hook_generation() == 1; }));
  auto session = source->last_session();
  ASSERT_TRUE(session);
  hook.reset();  // stops the installed hook and joins its thread
  EXPECT_TRUE(session->stopped());
  EXPECT_FALSE(session->running());
  EXPECT_TRUE(logs.contains("[input-hook] removed (gen 1)"));
}

TEST(InputHookSpawn, AThreadThatCannotStartLeavesTheSystemClockInUse) {
  log::LogCapture logs;
  auto os = std::make_shared<FakeSystemIdleClock>();
  os->set(9);
  auto hook = std::make_shared<InputHook>(std::make_shared<FakeRawInputSource>(), os,
                                          std::make_shared<util::ManualClock>(), [](std::string, std::function<void()>) {
                                            return std::make_error_code(std::errc::resource_unavailable_try_again);
                                          });
  hook->start_input_hook();
  EXPECT_TRUE(logs.contains("[input-hook] thread could not be spawned: "));
  EXPECT_EQ(hook->check_input_hook(0), 9u);
}

TEST_F(HookFixture, EventsStampTheSecondExceptAMoveToTheSamePoint) {
  start_and_wait_installed();
  auto session = source->last_session();
  using K = platform::RawInputKind;
  struct Case {
    platform::RawInputEvent event;
    bool stamps;
  };
  const Case cases[] = {
      {{K::Motion, {10, 10}}, true},  {{K::Motion, {10, 10}}, false}, {{K::Button, {10, 10}}, true},
      {{K::Motion, {10, 10}}, false}, {{K::Key, {}}, true},           {{K::Motion, {11, 10}}, true},
  };
  std::uint64_t expected = hook->last_input_secs();
  for (const auto& c : cases) {
    advance(5);
    session->inject(c.event);
    if (c.stamps) {
      expected = now();
      ASSERT_TRUE(wait_for([&] { return hook->last_input_secs() == expected; })) << static_cast<int>(c.event.kind);
    } else {
      std::this_thread::sleep_for(20ms);  // time for the hook thread to take (and drop) the event
      EXPECT_EQ(hook->last_input_secs(), expected) << static_cast<int>(c.event.kind);
    }
  }
}

TEST_F(HookFixture, AnOlderThreadEndingNeverClearsANewerGeneration) {
  start_and_wait_installed();
  auto first = source->last_session();
  hook->start_input_hook();
  ASSERT_TRUE(wait_for([&] { return hook->hook_generation() == 2; }));
  first->stop();
  ASSERT_TRUE(wait_for([&] { return logs.contains("[input-hook] removed (gen 1)"); }));
  EXPECT_EQ(hook->hook_generation(), 2u);
  source->last_session()->lose_connection();
  ASSERT_TRUE(wait_for([&] { return hook->hook_generation() == 0; }));
}

}  // namespace
}  // namespace tembrel::tracker
