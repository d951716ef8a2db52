// Capture of a real X display with two monitors defined through RandR: one file per monitor at
// its stored size, read back by an independent decoder, rows with one time and their own ids,
// one event with monitor 0's file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>

#include "db/testing/raw_rows.hpp"
#include "platform/screen_capture.hpp"
#include "screenshot/jpeg_markers.hpp"
#include "screenshot/testing/screenshot_fixture.hpp"
#include "util/runtime/runtime.hpp"

namespace tembrel::screenshot {
namespace {
namespace fs = std::filesystem;

std::string run(const std::string& cmd) {
  std::FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {};
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int status = pclose(p);
  return status == 0 ? out : std::string();
}

class TwoMonitors : public testing::ShotFixture {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs inside the desktop-test wrapper";
    // A pattern on the root window, so that no monitor is a blank frame; then two monitors side
    // by side on the 1920x1080 screen: 1600 wide (stored scaled) and 320 wide (stored as it is).
    tembrel::testing::TempDir tmp;
    const auto xbm = (tmp / "root.xbm").string();
    ASSERT_EQ(std::system(("convert -size 256x256 xc: +noise Random -monochrome '" + xbm + "' && xsetroot -bitmap '" +
                           xbm + "' -fg orange -bg navy")
                              .c_str()),
              0);
    ASSERT_EQ(std::system("xrandr --setmonitor A 1600/400x1080/300+0+0 screen"), 0);
    ASSERT_EQ(std::system("xrandr --setmonitor B 320/80x1080/300+1600+0 none"), 0);
  }
  TwoMonitors() {
    env.capturer = std::make_shared<ScreenCapturer>(
        ScreenCapturer::Options{platform::make_system_monitor_capture(), clock, [this](std::string m) {
                                  reports.push_back(std::move(m));
                                }});
  }
  util::runtime::Runtime runtime;
};

TEST_F(TwoMonitors, MonitorsComeInTheServersOrder) {
  auto monitors = platform::make_system_monitor_capture()->list_monitors();
  ASSERT_TRUE(monitors) << monitors.error();
  ASSERT_EQ(monitors->size(), 2u);
  EXPECT_EQ((*monitors)[0].name, "A");
  EXPECT_EQ((*monitors)[0].width, 1600u);
  EXPECT_EQ((*monitors)[1].name, "B");
  EXPECT_EQ((*monitors)[1].x, 1600);
  EXPECT_EQ((*monitors)[1].width, 320u);
  EXPECT_EQ((*monitors)[1].height, 1080u);
}

TEST_F(TwoMonitors, OneDecodableFilePerMonitorAndItsRows) {
  const auto slot = add_slot("2024-03-05T10:00:00Z");
  ASSERT_TRUE(util::runtime::block_on(runtime, capture_and_store("offset 57s", slot, env, false)));
  EXPECT_TRUE(reports.empty());

  const auto stored = files();
  ASSERT_EQ(stored.size(), 2u);
  const std::regex name(R"(screenshot_20240305_100500_m([01])_[A-Za-z0-9]{4}\.jpg)");
  struct Size {
    std::uint32_t w, h;
  };
  const Size expected[] = {{1280, 864}, {320, 1080}};
  auto rows = db::testing::fetch_all(*pool, "SELECT file_path, taken_at, client_screenshot_id, time_slot_id FROM screenshots ORDER BY id");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  for (std::size_t n = 0; n < 2; ++n) {
    const auto path = std::get<std::string>((*rows)[n][0]);
    std::smatch m;
    const auto file_name = fs::path(path).filename().string();
    ASSERT_TRUE(std::regex_match(file_name, m, name)) << file_name;
    EXPECT_EQ(m[1].str(), std::to_string(n));

    const auto bytes = tembrel::testing::read_file(path);
    std::vector<int> markers;
    for (const auto& s : testing::jpeg_segments(bytes)) markers.push_back(s.marker);
    EXPECT_EQ(markers, (std::vector<int>{0xD8, 0xE0, 0xC0, 0xDB, 0xDB, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA}));
    EXPECT_EQ(bytes.substr(6, 7), std::string("JFIF\0\x01\x02", 7));

    const auto ppm = run("djpeg -pnm '" + path + "'");
    const auto header = "P6\n" + std::to_string(expected[n].w) + " " + std::to_string(expected[n].h) + "\n255\n";
    ASSERT_TRUE(ppm.starts_with(header)) << "djpeg: " << ppm.substr(0, 20);
    EXPECT_EQ(ppm.size(), header.size() + std::size_t{expected[n].w} * expected[n].h * 3);
  }
  EXPECT_EQ(std::get<std::string>((*rows)[0][1]), "2024-03-05T10:05:00+00:00");
  EXPECT_EQ(std::get<std::string>((*rows)[0][1]), std::get<std::string>((*rows)[1][1]));
  EXPECT_NE(std::get<std::string>((*rows)[0][2]), std::get<std::string>((*rows)[1][2]));
  EXPECT_EQ(std::get<std::int64_t>((*rows)[1][3]), slot);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], std::get<std::string>((*rows)[0][0]));
}

}  // namespace
}  // namespace tembrel::screenshot
