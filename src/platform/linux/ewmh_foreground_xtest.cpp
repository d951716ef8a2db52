// The window in front on a real X display whose server stops answering us: another client grabs
// the server (as a screen locker or a window manager may), and the server serves nobody else until
// it lets go. A sample still ends by its deadline, and the next one after the grab reads the window.
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>

#include "platform/child_process.hpp"
#include "platform/foreground_window.hpp"

namespace tembrel::platform {
namespace {

using namespace std::chrono_literals;

TEST(EwmhForeground, ASampleEndsByItsDeadlineWhileAnotherClientHoldsTheServer) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs inside the desktop-test wrapper";
  auto message = ChildProcess::spawn("/usr/bin/xmessage", {"-title", "Grab Test", "grab"});
  ASSERT_TRUE(message);
  ASSERT_EQ(std::system("xdotool search --sync --name '^Grab Test$' windowactivate --sync >/dev/null"), 0);
  auto windows = make_system_foreground_windows();
  const auto soon = [] { return std::chrono::steady_clock::now() + 300ms; };
  ASSERT_TRUE(windows->foreground_window(soon())) << "connected, with a window in front";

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
  std::optional<ForegroundWindow> w;
  for (int i = 0; i < 50 && !w; ++i) w = windows->foreground_window(soon());
  ASSERT_TRUE(w);
  EXPECT_EQ(w->title, "Grab Test");
  xcb_disconnect(holder);
  (void)message->kill();
  (void)message->wait();
}

}  // namespace
}  // namespace tembrel::platform
