// Input sensing on a real X server, driven by xdotool: what the listener, the tracker's counting,
// the hook and the system idle clock see of synthetic input, and a connection lost under the
// listener.
#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/input.hpp"
#include "support/wait_for.hpp"
#include "tracker/actor.hpp"
#include "tracker/input_hook.hpp"
#include "tracker/listener.hpp"
#include "util/log.hpp"

namespace tembrel::tracker {
namespace {

using namespace std::chrono_literals;
using tembrel::testing::wait_for;
using Steady = std::chrono::steady_clock;

void xdotool(const std::string& args) {
  const std::string cmd = "xdotool " + args;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

std::set<int> socket_fds() {
  std::set<int> out;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (dirent* e = ::readdir(d)) {
      const int fd = std::atoi(e->d_name);
      struct stat st{};
      if (fd > 2 && ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) out.insert(fd);
    }
    ::closedir(d);
  }
  return out;
}

TEST(X11InputPoller, ReadsThePointerButtonsAndKeys) {
  auto opened = platform::x11_input_poller_opener()();
  ASSERT_TRUE(opened) << opened.error();
  auto& poller = **opened;
  xdotool("mousemove 123 45");
  auto f = poller.read();
  ASSERT_TRUE(f) << f.error().text;
  ASSERT_TRUE(f->cursor);
  EXPECT_EQ(*f->cursor, (platform::PointerPoint{123, 45}));
  EXPECT_FALSE(f->keys_down.any());

  struct Key {
    const char* name;
    int vk;
  };
  for (const Key k : {Key{"a", 0x41}, Key{"Shift_L", 0xA0}, Key{"Return", 0x0D}, Key{"F5", 0x74}}) {
    xdotool(std::string("keydown ") + k.name);
    f = poller.read();
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->keys_down.test(static_cast<std::size_t>(k.vk))) << k.name;
    xdotool(std::string("keyup ") + k.name);
    f = poller.read();
    ASSERT_TRUE(f);
    EXPECT_FALSE(f->keys_down.test(static_cast<std::size_t>(k.vk))) << k.name;
  }

  struct Button {
    int x_button;
    std::size_t index;
  };
  for (const Button b : {Button{1, 0}, Button{3, 1}, Button{2, 2}}) {
    xdotool("mousedown " + std::to_string(b.x_button));
    f = poller.read();
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->buttons[b.index]) << b.x_button;
    xdotool("mouseup " + std::to_string(b.x_button));
    f = poller.read();
    ASSERT_TRUE(f);
    EXPECT_FALSE(f->buttons[b.index]) << b.x_button;
  }
}

// Two listeners on the real display at once, both as while tracking: one that waits for input
// when its last poll saw none, one that polls every 100 ms. Each second the test drives one kind
// of input and takes both trackers' ticks at its end: both count the same seconds, and as the
// table says.
TEST(X11ActivityCounting, TheWaitingListenerCountsTheSecondsThePollCounts) {
  struct Listener {
    std::shared_ptr<ActivityRecord> record = std::make_shared<ActivityRecord>();
    std::unique_ptr<TrackerActor> actor;
    std::jthread thread;
    ActivityTickPayload last;
  };
  auto running = std::make_shared<std::atomic<bool>>(true);
  Listener listeners[2];
  for (bool waits : {true, false}) {
    Listener& l = listeners[waits ? 0 : 1];
    l.record->tracking = true;
    ListenerEnv env;
    env.open_poller = platform::x11_input_poller_opener();
    env.clock = util::system_clock();
    env.wait_for_input = waits;
    l.actor = std::make_unique<TrackerActor>(l.record, running);
    l.thread = std::jthread([env, record = l.record](std::stop_token st) { run_activity_listener(env, *record, st); });
  }

  struct Second {
    const char* name;
    std::string input;  // xdotool's commands, begun as the second begins and done well before it ends
    bool keyboard, mouse;
  };
  // Keys are held 110 ms at least, as a person holds them: xdotool's "type" holds a key for a
  // quarter of its delay, which a 100 ms poll catches by chance. Device moves only: an absolute
  // "mousemove" is a warp, of no device.
  const Second seconds[] = {
      {"nothing", "", false, false},
      {"a key held", "keydown w sleep 0.5 keyup w", true, false},
      {"nothing", "", false, false},
      {"quick taps",
       "keydown x sleep 0.11 keyup x sleep 0.15 keydown y sleep 0.11 keyup y sleep 0.15 keydown z sleep 0.11 keyup z",
       true, false},
      {"motion", "mousemove_relative 20 0 sleep 0.2 mousemove_relative 0 20 sleep 0.2 mousemove_relative -- -20 0", false,
       true},
      {"a move below the threshold", "mousemove_relative 1 1", false, false},
      {"a button held", "mousedown 1 sleep 0.3 mouseup 1", false, true},
      {"a tap and motion", "keydown w sleep 0.11 keyup w mousemove_relative 15 15 sleep 0.3 mousemove_relative -- -15 -15",
       true, true},
      {"nothing", "", false, false},
  };
  xdotool("mousemove 300 300");
  std::this_thread::sleep_for(1500ms);
  for (auto& l : listeners) {
    (void)l.actor->on_tick();  // the set-up's seconds
    l.last = *l.actor->on_tick();
  }
  // A loaded machine can take most of a second to start xdotool: input that ran into the next
  // second says nothing of either, so that second is let pass idle and the row given again.
  const auto let_a_second_pass = [&] {
    std::this_thread::sleep_for(1500ms);
    for (auto& l : listeners) l.last = *l.actor->on_tick();
  };
  for (const auto& s : seconds) {
    auto start = Steady::now();
    if (!s.input.empty()) xdotool(s.input);
    for (int again = 0; Steady::now() - start >= 850ms; ++again) {
      std::printf("%s: the input took %lld ms, given again\n", s.name,
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count()));
      if (again == 3) GTEST_SKIP() << s.name << ": the input took the whole second four times on this machine";
      let_a_second_pass();
      start = Steady::now();
      xdotool(s.input);
    }
    std::this_thread::sleep_until(start + 1s);
    for (auto& l : listeners) {
      const auto p = l.actor->on_tick();
      ASSERT_TRUE(p);
      const char* who = &l == &listeners[0] ? "waiting" : "polling";
      EXPECT_EQ(p->keyboard_active_seconds - l.last.keyboard_active_seconds, s.keyboard ? 1u : 0u) << who << ", " << s.name;
      EXPECT_EQ(p->mouse_active_seconds - l.last.mouse_active_seconds, s.mouse ? 1u : 0u) << who << ", " << s.name;
      EXPECT_EQ(p->active_seconds - l.last.active_seconds, (s.keyboard || s.mouse) ? 1u : 0u) << who << ", " << s.name;
      l.last = *p;
    }
  }
  EXPECT_GT(listeners[0].record->last_activity_secs.load(), 0u);
}

TEST(X11IdleClocks, TheScreenSaverClockAndTheHookResetOnInput) {
  auto os = platform::make_x11_idle_clock();
  xdotool("mousemove 300 300");
  std::this_thread::sleep_for(2200ms);
  auto idle = os->idle_seconds();
  ASSERT_TRUE(idle) << "the X server has no screen saver extension";
  EXPECT_GE(*idle, 2u);
  xdotool("mousemove_relative 10 10");
  idle = os->idle_seconds();
  ASSERT_TRUE(idle);
  EXPECT_EQ(*idle, 0u);

  log::LogCapture logs;
  auto hook = std::make_shared<InputHook>(platform::make_x11_raw_input_source(), os, util::system_clock());
  hook->start_input_hook();
  ASSERT_TRUE(wait_for([&] { return hook->hook_generation() == 1; })) << ::testing::PrintToString(logs.messages());
  const auto installed_at = hook->last_input_secs();
  std::this_thread::sleep_for(2100ms);
  // Nothing happened since the installation: the hook clock has run on.
  EXPECT_GE(*hook->check_input_hook(installed_at), 2u);
  // Device input only: an absolute "mousemove" is a pointer warp, which no hook sees (nor should).
  for (const char* input : {"key b", "mousemove_relative 7 7", "click 1"}) {
    std::this_thread::sleep_for(1100ms);
    const auto before = hook->last_input_secs();
    xdotool(input);
    ASSERT_TRUE(wait_for([&] { return hook->last_input_secs() > before; })) << input;
    EXPECT_LE(*hook->check_input_hook(hook->last_input_secs()), 1u) << input;
  }
  hook->stop_installed();
  ASSERT_TRUE(wait_for([&] { return hook->hook_generation() == 0; }));
  EXPECT_TRUE(logs.contains("[input-hook] removed (gen 1)"));
}

TEST(X11ActivityListener, SurvivesItsConnectionBeingCutAndRestartsAfterThePause) {
  log::LogCapture logs;
  auto record = std::make_shared<ActivityRecord>();
  std::mutex mu;
  std::vector<std::string> events;
  ListenerEnv env;
  env.open_poller = platform::x11_input_poller_opener();
  env.clock = util::system_clock();
  env.slow_poll = 50ms;
  env.restart_pause = 1s;
  env.emit_all = [&](std::string_view e) {
    std::lock_guard lock(mu);
    events.emplace_back(e);
  };
  const auto seen = [&] {
    std::lock_guard lock(mu);
    return events;
  };
  const auto before = socket_fds();
  std::jthread listener([&](std::stop_token st) { run_activity_listener(env, *record, st); });
  std::set<int> added;
  ASSERT_TRUE(wait_for([&] {
    added.clear();
    for (int fd : socket_fds()) {
      if (!before.count(fd)) added.insert(fd);
    }
    return !added.empty();
  }));
  ASSERT_EQ(added.size(), 1u);
  // The server end goes away: every read and write on the connection fails from now on.
  ASSERT_EQ(::shutdown(*added.begin(), SHUT_RDWR), 0);
  ASSERT_TRUE(wait_for([&] { return seen().size() >= 2; }));
  EXPECT_EQ(seen()[1], "accessibility-required");
  EXPECT_TRUE(logs.contains("[tracker] poll panicked (accessibility revoked?) \u2014 restarting in 1s"));
  ASSERT_TRUE(wait_for([&] { return seen().size() >= 3; }));
  EXPECT_EQ(seen()[2], "accessibility-granted");
  // Polling again on a new connection: input is seen.
  record->any_input = false;
  xdotool("mousemove 20 20");
  xdotool("mousemove 500 300");
  EXPECT_TRUE(wait_for([&] { return record->mouse_input.load(); }));
}

}  // namespace
}  // namespace tembrel::tracker
