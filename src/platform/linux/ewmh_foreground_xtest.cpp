// The window in front on a real X display whose server stops answering us: another client grabs
// the server (as a screen locker or a window manager may), and the server serves nobody else until
// it lets go. A sample still ends by its deadline, and the next one after the grab reads the window.
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "platform/child_process.hpp"
#include "platform/foreground_window.hpp"
#include "support/wait_for.hpp"

namespace tembrel::platform {
namespace {

using namespace std::chrono_literals;

TEST(EwmhForeground, ASampleEndsByItsDeadlineWhileAnotherClientHoldsTheServer) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs inside the desktop-test wrapper";
  auto message = ChildProcess::spawn("/usr/bin/xmessage", {"-title", "Grab Test", "grab"});
  ASSERT_TRUE(message);
  auto windows = make_system_foreground_windows();
  const auto soon = [] { return std::chrono::steady_clock::now() + 300ms; };
  const auto grab_test_in_front = [&] {
    auto w = windows->foreground_window(soon());
    return w && w->title == "Grab Test";
  };
  testing::wait_for(
      [&] {
        if (grab_test_in_front()) return true;
        (void)std::system("xdotool search --sync --name '^Grab Test$' windowactivate --sync >/dev/null 2>&1");
        return false;
      },
      5s, 100ms);
  ASSERT_TRUE(grab_test_in_front()) << "connected, with the window in front";

  xcb_connection_t* holder = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(holder));
  xcb_grab_server(holder);
  free(xcb_get_input_focus_reply(holder, xcb_get_input_focus(holder), nullptr));  // the grab is in force

  auto held = std::async(std::launch::async, [&] { return windows->foreground_window(soon()); });
  const bool ended = held.wait_for(5s) == std::future_status::ready;
  xcb_ungrab_server(holder);
  xcb_flush(holder);
  ASSERT_TRUE(ended) << "the sample waited on the held server past its deadline";
  EXPECT_FALSE(held.get());

  // The server answers again: the next sample (on a new connection) reads the window.
  bool again = false;
  for (int i = 0; i < 50 && !again; ++i) again = grab_test_in_front();
  EXPECT_TRUE(again);
  xcb_disconnect(holder);
  (void)message->kill();
  (void)message->wait();
}

}  // namespace
}  // namespace tembrel::platform
