// A browser in front whose accessibility tree answers every question a second late: the sample's
// address lookup runs out of the sample's time, and the usage row still carries the application
// and the title, without an address, with the reason logged.
#include <unistd.h>

#include <cstdlib>

#include "app_tracker/sampling/desktop_sampler.hpp"
#include "app_tracker/testing/app_tracker_fixture.hpp"
#include "platform/fake/fake_foreground_windows.hpp"
#include "platform/linux/testing/fake_accessibility_bus.hpp"
#include "platform/linux/testing/fake_browser_trees.hpp"
#include "util/log.hpp"

namespace tembrel::app_tracker {
namespace {

using namespace std::chrono_literals;
using platform::FakeAccessibilityBus;

class CutSampleTest : public testing::TrackerFixture {
 protected:
  CutSampleTest() {
    if (const char* a = std::getenv("AT_SPI_BUS_ADDRESS")) saved_ = a;
  }
  ~CutSampleTest() override {
    stop();
    if (saved_) ::setenv("AT_SPI_BUS_ADDRESS", saved_->c_str(), 1);
    else ::unsetenv("AT_SPI_BUS_ADDRESS");
  }
  std::optional<std::string> saved_;
};

TEST_F(CutSampleTest, ALookupCutByTheSamplesTimeStillRecordsTheApplicationAndTitle) {
  FakeAccessibilityBus bus(platform::chromium_tree(), {.reply_delay = 1s});
  ::setenv("AT_SPI_BUS_ADDRESS", bus.address().c_str(), 1);

  const auto pid = static_cast<std::int64_t>(::getpid());
  auto windows = std::make_unique<platform::fake::FakeForegroundWindows>();
  windows->set_window(platform::ForegroundWindow{1, pid, "Page - Chromium", "Chromium", "chromium"});
  windows->set_executable(pid, "/usr/lib/chromium/chromium");
  windows->set_desktop_name("/usr/lib/chromium/chromium", "Chromium Web Browser");
  sampling::DesktopSampler sampler{std::move(windows), {}, sampling::SAMPLE_LIMIT};
  sampler.reader.automation = platform::open_system_accessibility();
  answer_with([&] { return sampler.sample(); });

  log::LogCapture logs;
  auto in = inputs();
  in.answer_wait = SAMPLE_ANSWER_WAIT;  // as long as the actor waits for a sample
  AppTracker tracker(in);
  const auto slot = insert_slot();
  track(slot);
  for (bool flush : {false, true}) {  // the write asked for comes before that pass's own sample
    clock_->advance(5s);
    touch_input();
    tracker.pass(flush);
  }
  auto r = rows();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].app, "Chromium Web Browser");
  EXPECT_EQ(r[0].title, "Page - Chromium");
  EXPECT_EQ(r[0].url, std::nullopt);
  EXPECT_EQ(r[0].duration, 5);
  const auto reasons = logs.messages("tembrel_lib::app_tracker::url");
  ASSERT_EQ(reasons.size(), 1u) << "the same reason twice is said once";
  EXPECT_NE(reasons[0].find("no URL from Chromium Web Browser: lookup-cut"), std::string::npos) << reasons[0];
}

}  // namespace
}  // namespace tembrel::app_tracker
