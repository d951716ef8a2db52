#include "app_tracker/sampling/foreground.hpp"

#include <gtest/gtest.h>

#include "platform/fake/fake_foreground_windows.hpp"
#include "util/unicode.hpp"

namespace tembrel::app_tracker::sampling {
namespace {

using platform::ForegroundWindow;
using platform::fake::FakeForegroundWindows;

constexpr auto kNoLimit = platform::SampleDeadline::max();

class ForegroundSampleTest : public ::testing::Test {
 protected:
  ForegroundSampleTest() { fake_.set_own_pid(100); }
  FakeForegroundWindows fake_;
};

TEST_F(ForegroundSampleTest, NamesTheApplicationByDesktopEntryElseFileStem) {
  fake_.set_window(ForegroundWindow{7, 200, "Report.odt", "libreoffice"});
  fake_.set_executable(200, "/usr/lib/libreoffice/program/soffice.bin");
  EXPECT_EQ(sample_foreground_window(fake_, kNoLimit), (ForegroundSample{"soffice", "Report.odt"}));
  fake_.set_desktop_name("/usr/lib/libreoffice/program/soffice.bin", "LibreOffice Writer");
  EXPECT_EQ(sample_foreground_window(fake_, kNoLimit), (ForegroundSample{"LibreOffice Writer", "Report.odt"}));
}

TEST_F(ForegroundSampleTest, ProgramStartedThroughAWrapperIsNamedByTheEntryOfItsWindowClass) {
  // No entry starts /usr/lib/chromium/chromium (its entry starts a script), but its windows are
  // the entry's own.
  fake_.set_window(ForegroundWindow{7, 200, "Page - Chromium", "Chromium", "chromium"});
  fake_.set_executable(200, "/usr/lib/chromium/chromium");
  EXPECT_EQ(sample_foreground_window(fake_, kNoLimit), (ForegroundSample{"chromium", "Page - Chromium"}));
  fake_.set_window_entry_name("chromium", "Chromium Web Browser");
  EXPECT_EQ(sample_foreground_window(fake_, kNoLimit), (ForegroundSample{"Chromium Web Browser", "Page - Chromium"}));
  // An entry that starts the executable itself comes first.
  fake_.set_desktop_name("/usr/lib/chromium/chromium", "Chromium");
  EXPECT_EQ(sample_foreground_window(fake_, kNoLimit), (ForegroundSample{"Chromium", "Page - Chromium"}));
}

TEST_F(ForegroundSampleTest, OwnWindowIsTheProgramWithAnEmptyTitle) {
  fake_.set_window(ForegroundWindow{7, 100, "Tembrel \u2014 tracker", "Tembrel"});
  EXPECT_EQ(sample_foreground_window(fake_, kNoLimit), (ForegroundSample{"Tembrel", ""}));
}

TEST_F(ForegroundSampleTest, UnusableWindowsGiveNothing) {
  fake_.set_window(std::nullopt);
  EXPECT_FALSE(sample_foreground_window(fake_, kNoLimit));
  // A process that cannot be read (another user's)
  fake_.set_window(ForegroundWindow{7, 300, "x", "Xterm"});
  EXPECT_FALSE(sample_foreground_window(fake_, kNoLimit));
  // No pid and no class: nothing names it
  fake_.set_window(ForegroundWindow{7, std::nullopt, "x", ""});
  EXPECT_FALSE(sample_foreground_window(fake_, kNoLimit));
}

TEST_F(ForegroundSampleTest, WindowWithoutPidIsNamedByItsClass) {
  fake_.set_window(ForegroundWindow{7, std::nullopt, "Hello", "Xmessage"});
  EXPECT_EQ(sample_foreground_window(fake_, kNoLimit), (ForegroundSample{"Xmessage", "Hello"}));
}

TEST_F(ForegroundSampleTest, TitleKeepsAtMost254Utf16UnitsAndValidText) {
  fake_.set_executable(200, "/usr/bin/editor");
  fake_.set_window(ForegroundWindow{7, 200, std::string(300, 'a'), ""});
  EXPECT_EQ(sample_foreground_window(fake_, kNoLimit)->window_title, std::string(254, 'a'));
  // A character of two units that would straddle the limit is left out whole.
  fake_.set_window(ForegroundWindow{7, 200, std::string(253, 'a') + "\U0001F600", ""});
  EXPECT_EQ(sample_foreground_window(fake_, kNoLimit)->window_title, std::string(253, 'a'));
  fake_.set_window(ForegroundWindow{7, 200, "bad \xff byte", ""});
  EXPECT_EQ(sample_foreground_window(fake_, kNoLimit)->window_title, "bad \xEF\xBF\xBD byte");
  fake_.set_window(ForegroundWindow{7, 200, "", ""});
  EXPECT_EQ(sample_foreground_window(fake_, kNoLimit)->window_title, "");
}

TEST(FileStemName, DropsTheLastExtensionOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/bin/firefox", "firefox"}, {"/opt/my.tool.sh", "my.tool"}, {"/home/u/.hidden", ".hidden"},
      {"/usr/bin/python3.11", "python3"}, {"/", ""},                     {"plain", "plain"},
  };
  for (const auto& [path, stem] : cases) EXPECT_EQ(file_stem_name(path), stem) << path;
}

}  // namespace
}  // namespace tembrel::app_tracker::sampling
