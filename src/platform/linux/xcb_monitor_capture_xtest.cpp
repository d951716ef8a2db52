// Monitor capture on a real X display: the pixels in R G B A order, and the one shared-memory
// segment per monitor that is kept from one capture to the next, made again for a new size, given
// back for a monitor that is gone and released with the capture object.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/screen_capture.hpp"
#include "support/wait_for.hpp"

namespace tembrel::platform {
namespace {

// The System V segments this process made that still exist (attached by it or by the server).
int own_segments() {
  std::ifstream in("/proc/sysvipc/shm");
  std::string line;
  std::getline(in, line);  // the header
  int n = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    long key = 0, id = 0, size = 0, creator = 0;
    std::string perms;
    fields >> key >> id >> perms >> size >> creator;
    if (creator == ::getpid()) ++n;
  }
  return n;
}

// Waits for the server to let go of what it was told to release.
bool own_segments_become(int n) {
  return testing::wait_for([n] { return own_segments() == n; }, std::chrono::seconds{5}, std::chrono::milliseconds{25});
}

TEST(XcbMonitorCapture, PixelsComeAsRgbaAndEachMonitorKeepsOneSegment) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs inside the desktop-test wrapper";
  ASSERT_EQ(std::system("xsetroot -solid '#102030'"), 0);
  auto capture = make_system_monitor_capture();
  const int before = own_segments();

  RgbaImage img;
  const auto expect_solid = [&](std::uint32_t w, std::uint32_t h) {
    ASSERT_EQ(img.width, w);
    ASSERT_EQ(img.height, h);
    ASSERT_EQ(img.pixels.size(), std::size_t{w} * h * 4);
    for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
      const std::uint8_t px[4] = {img.pixels[i], img.pixels[i + 1], img.pixels[i + 2], img.pixels[i + 3]};
      ASSERT_EQ(px[0], 0x10) << "pixel " << i / 4;
      ASSERT_EQ(px[1], 0x20) << "pixel " << i / 4;
      ASSERT_EQ(px[2], 0x30) << "pixel " << i / 4;
      ASSERT_EQ(px[3], 0xff) << "pixel " << i / 4;
    }
  };
  // The same monitor three times: one segment, kept between the captures.
  for (int i = 0; i < 3; ++i) {
    auto done = capture->capture({"probe", 0, 0, 300, 200}, img);
    ASSERT_TRUE(done) << done.error();
    expect_solid(300, 200);
    EXPECT_EQ(own_segments(), before + 1) << "capture " << i;
  }
  // A new size: a segment of the new size instead of the old one. Another monitor: one more.
  ASSERT_TRUE(capture->capture({"probe", 10, 10, 641, 479}, img));
  expect_solid(641, 479);
  EXPECT_TRUE(own_segments_become(before + 1));
  ASSERT_TRUE(capture->capture({"other", 0, 0, 64, 64}, img));
  expect_solid(64, 64);
  EXPECT_EQ(own_segments(), before + 2);

  // Neither is among the display's monitors: listing them gives both segments back.
  auto monitors = capture->list_monitors();
  ASSERT_TRUE(monitors) << monitors.error();
  EXPECT_TRUE(own_segments_become(before));

  // Released with the capture object.
  ASSERT_TRUE(capture->capture({"probe", 0, 0, 300, 200}, img));
  EXPECT_EQ(own_segments(), before + 1);
  capture.reset();
  EXPECT_TRUE(own_segments_become(before));
}

}  // namespace
}  // namespace tembrel::platform
