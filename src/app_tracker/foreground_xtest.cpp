// Sampling a real desktop: a window with a known title and class in front (openbox, xdotool).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app_tracker/helper_source.hpp"
#include "app_tracker/sampling/address.hpp"
#include "app_tracker/sampling/desktop_sampler.hpp"
#include "app_tracker/sampling/foreground.hpp"
#include "app_tracker/sampling/helper_protocol.hpp"
#include "app_tracker/testing/app_tracker_fixture.hpp"
#include "app_tracker/testing/helper_program.hpp"
#include "platform/accessibility.hpp"
#include "platform/child_process.hpp"
#include "platform/foreground_window.hpp"
#include "platform/linux/testing/fake_accessibility_bus.hpp"
#include "platform/linux/testing/fake_browser_trees.hpp"
#include "tests/support/machine_load.hpp"
#include "tests/support/mute_socket.hpp"
#include "tests/support/wait_for.hpp"

namespace tembrel::app_tracker {
namespace {

using namespace std::chrono_literals;
using tembrel::testing::wait_for;
using sampling::ForegroundSample;

platform::SampleDeadline soon() { return std::chrono::steady_clock::now() + sampling::SAMPLE_LIMIT; }

// The sample once the window in front has settled to what `settled` expects (the window manager is
// asynchronous), or the last one taken after five seconds.
template <typename Settled>
std::optional<ForegroundSample> settled_sample(platform::ForegroundWindows& w, Settled settled) {
  std::optional<ForegroundSample> s;
  wait_for(
      [&] {
        s = sampling::sample_foreground_window(w, soon());
        return s && settled(*s);
      },
      5s, 50ms);
  return s;
}

std::string read_to_end(platform::ChildProcess& c) {
  std::string out;
  char buf[4096];
  while (auto n = platform::read_some(c.stdout_pipe().get(), buf, sizeof buf)) {
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

// Runs a program to its end; its standard output.
std::string run(const std::string& program, const std::vector<std::string>& args) {
  auto c = platform::ChildProcess::spawn(program, args);
  if (!c) throw std::runtime_error(program + ": " + c.error().message());
  c->stdin_pipe().reset();
  auto out = read_to_end(*c);
  (void)c->wait();
  return out;
}

void set_property(const std::string& window, const std::string& name, const std::string& format,
                  const std::string& value) {
  run("/usr/bin/xprop", {"-id", window, "-f", name, format, "-set", name, value});
}

// A program whose window is put in front; its desktop entry (if a test writes one) goes with it.
class WindowInFrontTest : public testing::TrackerFixture {
 protected:
  void open_window(const std::string& program, const std::vector<std::string>& args, const std::string& title) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs inside the desktop-test wrapper";
    auto c = platform::ChildProcess::spawn(program, args);
    ASSERT_TRUE(c);
    app_ = std::move(*c);
    auto ids = run("/usr/bin/xdotool", {"search", "--sync", "--name", "^" + title + "$"});
    window_ = ids.substr(0, ids.find('\n'));
    ASSERT_FALSE(window_.empty());
    run("/usr/bin/xdotool", {"windowactivate", "--sync", window_});
  }
  void TearDown() override {
    if (!desktop_file_.empty()) std::filesystem::remove(desktop_file_);
    (void)app_.kill();
    (void)app_.wait();
  }
  void write_desktop_entry(const std::string& file, const std::string& text) {
    const char* data = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(data, nullptr);
    desktop_file_ = std::filesystem::path(data) / "applications" / file;
    tembrel::testing::write_file(desktop_file_, text);
  }

  platform::ChildProcess app_;
  std::string window_;
  std::filesystem::path desktop_file_;
};

class DesktopSamplingTest : public WindowInFrontTest {
 protected:
  void SetUp() override { open_window("/usr/bin/xmessage", {"-title", "Known Title", "hello from the test"}, "Known Title"); }

  // The sample once the window in front is titled `title`.
  std::optional<ForegroundSample> sample_titled(platform::ForegroundWindows& w, const std::string& title) {
    return settled_sample(w, [&](const ForegroundSample& s) { return s.window_title == title; });
  }
};

TEST_F(DesktopSamplingTest, KnownWindowIsSampledWithItsNameAndTitle) {
  auto windows = platform::make_system_foreground_windows();
  // xmessage says nothing of its process: its class names it.
  auto w = windows->foreground_window(soon());
  ASSERT_TRUE(w);
  EXPECT_FALSE(w->pid);
  EXPECT_EQ(sample_titled(*windows, "Known Title"), (ForegroundSample{"Xmessage", "Known Title"}));

  // With a pid, the executable names it; a desktop entry's Name wins over the file name.
  set_property(window_, "_NET_WM_PID", "32c", std::to_string(app_.pid()));
  set_property(window_, "_NET_WM_NAME", "8u", "Zaïre \u2014 日本");
  EXPECT_EQ(sample_titled(*windows, "Zaïre \u2014 日本"), (ForegroundSample{"xmessage", "Zaïre \u2014 日本"}));
  write_desktop_entry("tembrel-test-message.desktop", "[Desktop Entry]\nType=Application\nName=Message Box\nExec=xmessage %F\n");
  auto fresh = platform::make_system_foreground_windows();
  EXPECT_EQ(sample_titled(*fresh, "Zaïre \u2014 日本"), (ForegroundSample{"Message Box", "Zaïre \u2014 日本"}));

  // Our own window: the program's name and no title.
  set_property(window_, "_NET_WM_PID", "32c", std::to_string(platform::current_process_id()));
  EXPECT_EQ(settled_sample(*fresh, [](const ForegroundSample& s) { return s.app_name == "Tembrel"; }),
            (ForegroundSample{"Tembrel", ""}));
}

// A program started through a wrapper script (as Debian's Chromium is): no entry starts its
// executable, and its window's class names the entry.
class WrappedProgramTest : public WindowInFrontTest {};

TEST_F(WrappedProgramTest, IsNamedByTheEntryItsWindowBelongsTo) {
  open_window("/usr/bin/xmessage", {"-name", "tembrel-wrapped", "-title", "Wrapped", "hello"}, "Wrapped");
  set_property(window_, "_NET_WM_PID", "32c", std::to_string(app_.pid()));
  const std::pair<const char*, const char*> entries[] = {
      {"tembrel-test-wrapper.desktop", "StartupWMClass=tembrel-wrapped\n"},  // the entry declares the class
      {"tembrel-wrapped.desktop", ""},                                        // the entry's file is named after it
  };
  for (const auto& [file, extra] : entries) {
    write_desktop_entry(file, std::string("[Desktop Entry]\nType=Application\nName=Wrapped Browser\n"
                                          "Exec=/opt/tembrel-test/wrapper.sh %U\n") + extra);
    auto windows = platform::make_system_foreground_windows();
    EXPECT_EQ(settled_sample(*windows, [](const ForegroundSample& s) { return s.app_name == "Wrapped Browser"; }),
              (ForegroundSample{"Wrapped Browser", "Wrapped"}))
        << file;
    std::filesystem::remove(desktop_file_);
  }
}

TEST_F(DesktopSamplingTest, TwelveSamplesOfTheWindowGiveOneMinuteRow) {
  set_property(window_, "_NET_WM_PID", "32c", std::to_string(app_.pid()));
  auto windows = platform::make_system_foreground_windows();
  ASSERT_EQ(sample_titled(*windows, "Known Title"), (ForegroundSample{"xmessage", "Known Title"}));

  auto in = inputs();
  in.start_sampler = [clock = in.clock] { return spawn_in_process_sampler(system_sampler_environment(clock)); };
  AppTracker tracker(in);
  const auto slot = insert_slot();
  track(slot);
  for (int i = 0; i < 12; ++i) {
    clock_->advance(5s);
    touch_input();
    tracker.pass(false);
  }
  auto r = rows();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].app, "xmessage");
  EXPECT_EQ(r[0].title, "Known Title");
  EXPECT_EQ(r[0].url, std::nullopt);
  EXPECT_EQ(r[0].duration, 60);
}

TEST_F(DesktopSamplingTest, HelperAnswersWithTheSameSampleAndWithTheErrorWhenNothingIsInFront) {
  set_property(window_, "_NET_WM_PID", "32c", std::to_string(app_.pid()));
  auto windows = platform::make_system_foreground_windows();
  ASSERT_TRUE(sample_titled(*windows, "Known Title"));
  HelperSource src(HelperSourceOptions::for_path(TEMBREL_HELPER_BINARY, util::system_clock()));
  auto s = src.sample();
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, (WindowSample{"xmessage", "Known Title", std::nullopt}));

  // Nothing in front: the helper's answer is exactly the error line.
  (void)app_.kill();
  (void)app_.wait();
  wait_for([&] { return !windows->foreground_window(soon()); }, 5s, 50ms);
  if (windows->foreground_window(soon())) GTEST_SKIP() << "the window manager put another window in front";
  auto c = platform::ChildProcess::spawn(TEMBREL_HELPER_BINARY);
  ASSERT_TRUE(c);
  ASSERT_TRUE(platform::write_all(c->stdin_pipe().get(), sampling::HELPER_REQUEST_LINE));
  c->stdin_pipe().reset();
  EXPECT_EQ(read_to_end(*c), "{\"v\":1,\"error\":\"os\"}\n");
  EXPECT_EQ(c->wait(), 0);
}


TEST_F(DesktopSamplingTest, HelperAnswersInTimeForABrowserWhoseTreeAnswersLateOrWhoseBusNeverAnswersOrIsNotThere) {
  set_property(window_, "_NET_WM_PID", "32c", std::to_string(app_.pid()));
  // Named by its class too, so that the window stays "Chromium" whichever process it names.
  write_desktop_entry("tembrel-test-browser.desktop",
                      "[Desktop Entry]\nType=Application\nName=Chromium\nExec=xmessage %U\nStartupWMClass=Xmessage\n");
  auto windows = platform::make_system_foreground_windows();
  ASSERT_EQ(sample_titled(*windows, "Known Title"), (ForegroundSample{"Chromium", "Known Title"}));
  // A tree of this process, its frame named like the window, that answers every question a second
  // late: the window names this process for that case, so the lookup goes on to ask the tree.
  platform::FakeTree tree = platform::application();
  platform::add_window(tree, "w", "Known Title", platform::kActive, "example.com/a");
  platform::FakeAccessibilityBus late(tree, {.reply_delay = 1s});
  auto mute = tembrel::testing::MuteSocket::bus();
  struct Case {
    const char* what;
    std::string address;
    std::int64_t pid;
  };
  const Case cases[] = {
      {"every answer a second late", late.address(), platform::current_process_id()},
      {"a bus that never answers", mute.address(), app_.pid()},
      {"no bus", "unix:path=/nonexistent/at-spi", app_.pid()},
  };
  for (const auto& c : cases) {
    set_property(window_, "_NET_WM_PID", "32c", std::to_string(c.pid));
    tembrel::testing::TempDir dir;
    testing::RunningHelperProgram helper(dir / "stderr", {"AT_SPI_BUS_ADDRESS=" + c.address});
    ASSERT_TRUE(helper.send(sampling::HELPER_REQUEST_LINE));
    const auto asked = std::chrono::steady_clock::now();
    auto line = helper.next_line(10s);
    const auto took = std::chrono::steady_clock::now() - asked;
    // The window without an address, before the client would give the helper up. That bound is
    // judged on a machine with a core to spare; on a busier one the time is only printed. A lookup
    // that outlived the limit would have found the late tree's address, whatever the load.
    EXPECT_EQ(line, "{\"v\":1,\"window\":{\"app\":\"Chromium\",\"title\":\"Known Title\"}}") << c.what;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    std::printf("the helper answered in %lld ms with %s (load per core %.2f)\n", static_cast<long long>(ms), c.what,
                tembrel::testing::load_per_core().value_or(-1));
    if (tembrel::testing::has_a_core_to_spare()) {
      EXPECT_LT(took, HELPER_ANSWER_DEADLINE) << c.what;
    }
    EXPECT_EQ(helper.standard_error(), "") << c.what;
  }
  EXPECT_GE(late.calls(), 1) << "the helper asked the late tree";
  EXPECT_GE(mute.accepted(), 1) << "the helper tried the bus";
}

// A GTK window with two text entries, its accessibility bridge on (the wrapper turns it off for
// everything else).
constexpr const char* kEntryWindow = R"py(
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
w = Gtk.Window(title="Address Test")
box = Gtk.Box()
for text in ("cats and dogs", "example.com/path"):
    e = Gtk.Entry()
    e.set_text(text)
    box.add(e)
w.add(box)
w.connect("destroy", Gtk.main_quit)
w.show_all()
Gtk.main()
)py";

class AddressBarTest : public WindowInFrontTest {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no python3 for the entry window";
    open_window("/usr/bin/env", {"-u", "NO_AT_BRIDGE", "/usr/bin/python3", "-c", kEntryWindow}, "Address Test");
  }
};

TEST_F(AddressBarTest, EntriesOfTheWindowInFrontAreReadAndTheHelperReportsTheAddress) {
  auto access = platform::open_system_accessibility();
  auto windows = platform::make_system_foreground_windows();
  const platform::AddressBarTest no_bar = [](const platform::EditControl&) { return false; };
  std::vector<platform::EditControl> controls;
  std::optional<platform::ForegroundWindow> window;
  wait_for(
      [&] {
        window = windows->foreground_window(soon());
        if (window && access->connect(soon())) {
          if (auto c = access->browser_edit_controls(*window, no_bar, platform::BarMemory::Use, soon())) {
            controls = c->controls;
          }
        }
        return controls.size() >= 2;
      },
      10s, 100ms);
  ASSERT_EQ(controls.size(), 2u);
  EXPECT_EQ(controls[0].value, "cats and dogs");
  EXPECT_EQ(controls[1].value, "example.com/path");

  // Named as a browser, the window's address is the entry that looks like one.
  sampling::AddressReader reader;
  reader.automation = std::move(access);
  EXPECT_EQ(sampling::read_browser_address(reader, "Firefox", *window, soon()), "example.com/path");
  EXPECT_FALSE(sampling::read_browser_address(reader, "python3", *window, soon()));

  write_desktop_entry("tembrel-test-browser.desktop", "[Desktop Entry]\nType=Application\nName=Firefox\nExec=/usr/bin/python3\n");
  HelperSource src(HelperSourceOptions::for_path(TEMBREL_HELPER_BINARY, util::system_clock()));
  std::optional<WindowSample> s;
  for (int i = 0; i < 20 && !(s && s->url); ++i) s = src.sample();
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, (WindowSample{"Firefox", "Address Test", "example.com/path"}));
}

}  // namespace
}  // namespace tembrel::app_tracker
