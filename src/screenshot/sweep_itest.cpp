// The hourly sweep of one folder: unreferenced files of an hour or more go, everything a row
// names stays, younger files stay, nothing outside the folder is touched.
#include <gtest/gtest.h>

#include "screenshot/sweep.hpp"
#include "screenshot/testing/screenshot_fixture.hpp"
#include "util/log.hpp"

namespace tembrel::screenshot {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tembrel::testing::SyncState;

class Sweep : public testing::ShotFixture {
 protected:
  Sweep() { fs::create_directories(screens()); }
  fs::path file(const std::string& name, std::chrono::seconds age) {
    const auto p = screens() / name;
    tembrel::testing::write_file(p, "jpeg bytes");
    const auto when = std::chrono::time_point_cast<std::chrono::system_clock::duration>(clock->now_utc() - age);
    fs::last_write_time(p, std::chrono::file_clock::from_sys(when));
    return p;
  }
  void sweep() { sweep_screenshot_files(*pool, screens(), *clock); }
};

TEST_F(Sweep, UnreferencedFilesGoAtAnHour) {
  const auto young = file("young.jpg", 59min + 59s);
  const auto old = file("old.jpg", 60min);
  const auto text = file("notes.txt", 5h);  // any regular file counts
  const auto future = file("future.jpg", -2h);
  log::LogCapture logs;
  sweep();
  EXPECT_TRUE(fs::exists(young));
  EXPECT_FALSE(fs::exists(old));
  EXPECT_FALSE(fs::exists(text));
  EXPECT_TRUE(fs::exists(future)) << "stays until its time is an hour past";
  EXPECT_TRUE(logs.contains("[screenshot] sweep: deleted 2 unreferenced file(s) from " + screens().string()));
}

TEST_F(Sweep, AnyRowNamingTheExactPathKeepsTheFile) {
  const auto mine = add_slot("2024-03-05T09:00:00Z");
  const auto theirs = add_slot("2024-03-05T09:00:00Z", 0, /*profile=*/2);
  const auto pending = file("a.jpg", 3h);
  const auto synced = file("b.jpg", 3h);
  const auto other_profile = file("c.jpg", 3h);
  const auto other_case = file("d.jpg", 3h);
  const auto other_separators = file("e.jpg", 3h);
  const auto ins = [&](std::int64_t slot, const std::string& path, SyncState synced_state) {
    store.insert(tembrel::testing::ScreenshotRow{}.time_slot_id(slot).file_path(path).taken_at("t").synced(synced_state));
  };
  using enum SyncState;
  ins(mine, pending.string(), Pending);
  ins(mine, synced.string(), Synced);
  ins(theirs, other_profile.string(), Discarded);
  ins(mine, (screens() / "D.jpg").string(), Pending);
  ins(mine, screens().string() + "//e.jpg", Pending);
  sweep();
  EXPECT_TRUE(fs::exists(pending));
  EXPECT_TRUE(fs::exists(synced));
  EXPECT_TRUE(fs::exists(other_profile));
  EXPECT_FALSE(fs::exists(other_case)) << "names are compared exactly";
  EXPECT_FALSE(fs::exists(other_separators));
}

TEST_F(Sweep, SubfoldersMissingFoldersAndCleanFoldersSaySoQuietly) {
  fs::create_directories(screens() / "sub");
  tembrel::testing::write_file(screens() / "sub" / "inner.jpg", "x");
  const auto young = file("young.jpg", 10min);
  log::LogCapture logs;
  sweep();
  sweep_screenshot_files(*pool, dir.path() / "profiles" / "nobody" / "screens", *clock);
  EXPECT_TRUE(fs::exists(screens() / "sub" / "inner.jpg"));
  EXPECT_TRUE(fs::exists(young));
  EXPECT_TRUE(logs.messages(kSweepTarget).empty());
}

TEST_F(Sweep, AnUnreadableTableDeletesNothing) {
  const auto old = file("old.jpg", 3h);
  exec("ALTER TABLE screenshots RENAME TO screenshots_gone");
  log::LogCapture logs;
  sweep();
  EXPECT_TRUE(fs::exists(old));
  EXPECT_TRUE(logs.contains("[screenshot] sweep: could not read the table: "));
}

}  // namespace
}  // namespace tembrel::screenshot
