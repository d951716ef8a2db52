// The input poller and the idle clock on a real X display whose server stops answering us:
// another client grabs the server and it serves nobody else until it lets go.
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/input.hpp"
#include "util/log.hpp"

namespace tembrel::platform {
namespace {

// Holds the server for as long as it lives.
class ServerGrab {
 public:
  ServerGrab() : c_(xcb_connect(nullptr, nullptr)) {
    xcb_grab_server(c_);
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }
  ~ServerGrab() {
    xcb_ungrab_server(c_);
    xcb_flush(c_);
    xcb_disconnect(c_);
  }

 private:
  xcb_connection_t* c_;
};

TEST(X11InputOnAGrabbedServer, APollTimesOutAndTheIdleClockRestsWithOneWarning) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs inside the desktop-test wrapper";
  auto poller = x11_input_poller_opener()();
  ASSERT_TRUE(poller) << poller.error();
  auto idle = make_x11_idle_clock();
  ASSERT_TRUE(idle->idle_seconds()) << "the screen saver's clock answers on a free server";
  log::LogCapture logs;
  {
    ServerGrab grab;
    auto frame = (*poller)->read();
    ASSERT_FALSE(frame);
    EXPECT_TRUE(frame.error().timed_out) << frame.error().text;
    EXPECT_EQ(idle->idle_seconds(), std::nullopt);
    EXPECT_EQ(idle->idle_seconds(), std::nullopt) << "resting: not asked";
  }
  EXPECT_EQ(logs.messages("tembrel_lib::tracker::win_input_hook"),
            std::vector<std::string>{"[input-hook] the X server did not answer the idle clock within 500ms \u2014 asking "
                                     "again in 30s"});
  // Let go, a new connection polls again.
  auto again = x11_input_poller_opener()();
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE((*again)->read());
}

}  // namespace
}  // namespace tembrel::platform
