// One shot against a real store: rows per monitor with one time and their own ids, the slot open
// at the shot's time, blank frames and shots of a stopped timer thrown away, failures kept local.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/testing/raw_rows.hpp"
#include "screenshot/testing/screenshot_fixture.hpp"
#include "util/log.hpp"
#include "util/runtime/runtime.hpp"
#include "util/runtime/notify.hpp"

namespace tembrel::screenshot {
namespace {
namespace fs = std::filesystem;
namespace rt = util::runtime;
using ::testing::HasSubstr;

class CaptureStore : public testing::ShotFixture {
 protected:
  bool shoot(std::int64_t slot, bool stop_shot = false, const std::string& label = "offset 57s") {
    return rt::block_on(runtime, capture_and_store(label, slot, env, stop_shot));
  }
  struct Row {
    std::int64_t slot;
    std::string path;
    std::string taken_at;
    std::string client_id;
  };
  std::vector<Row> rows() {
    std::vector<Row> out;
    auto r = db::testing::fetch_all(*pool, "SELECT time_slot_id, file_path, taken_at, client_screenshot_id, synced FROM screenshots ORDER BY id");
    for (const auto& v : *r) {
      EXPECT_EQ(std::get<std::int64_t>(v[4]), 0);
      out.push_back({std::get<std::int64_t>(v[0]), std::get<std::string>(v[1]), std::get<std::string>(v[2]),
                     std::get<std::string>(v[3])});
    }
    return out;
  }
  rt::Runtime runtime;
};

TEST_F(CaptureStore, TwoMonitorsGiveTwoRowsOneEventAndTwoWakeUps) {
  const auto slot = add_slot("2024-03-05T10:00:00Z");
  desktop->add_monitor(1920, 1080);
  desktop->add_monitor(1280, 1024);
  EXPECT_TRUE(shoot(slot));
  const auto r = rows();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].slot, slot);
  EXPECT_EQ(r[1].slot, slot);
  EXPECT_EQ(r[0].taken_at, "2024-03-05T10:05:00+00:00");
  EXPECT_EQ(r[0].taken_at, r[1].taken_at);
  EXPECT_NE(r[0].client_id, r[1].client_id);
  EXPECT_EQ(r[0].client_id.size(), 36u);
  EXPECT_THAT(r[0].path, HasSubstr("_m0_"));
  EXPECT_THAT(r[1].path, HasSubstr("_m1_"));
  EXPECT_EQ(fs::path(r[0].path).parent_path(), screens());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], r[0].path);
  EXPECT_EQ(env.sync_wake->count(), 2u);
  // Owner-only: the names alone tell the member's working hours.
  EXPECT_EQ(fs::status(screens()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(CaptureStore, TheRowGoesToTheWorkSlotOpenAtTheShotsTime) {
  const auto first = add_slot("2024-03-05T09:50:00Z");
  const auto next = add_slot("2024-03-05T10:00:00Z");
  add_slot("2024-03-05T10:02:00Z", /*is_break=*/1);  // a later break never takes a shot
  add_slot("2024-03-05T10:01:00Z", 0, /*profile=*/2);  // nor another profile's slot
  add_slot("2024-03-05T10:06:00Z");                    // nor one started after the shot
  desktop->add_monitor(800, 600);
  EXPECT_TRUE(shoot(first));
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0].slot, next);
}

TEST_F(CaptureStore, AFailedMonitorLeavesTheOthersStored) {
  const auto slot = add_slot("2024-03-05T10:00:00Z");
  desktop->add_monitor(800, 600, "Get RGBA data failed: gone");
  desktop->add_monitor(800, 600);
  log::LogCapture logs;
  EXPECT_TRUE(shoot(slot));
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_THAT(rows()[0].path, HasSubstr("_m1_"));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], rows()[0].path);
  EXPECT_TRUE(logs.contains("[screenshot] capture error monitor 0 (offset 57s): Get RGBA data failed: gone"));
}

TEST_F(CaptureStore, AStoppedTimerDiscardsAPlannedShotButKeepsTheStopShot) {
  const auto slot = add_slot("2024-03-05T10:00:00Z");
  desktop->add_monitor(800, 600);
  env.running->store(false);
  log::LogCapture logs;
  EXPECT_FALSE(shoot(slot));
  EXPECT_TRUE(logs.contains("[screenshot] discarding capture (offset 57s) \u2014 tracking stopped while it ran"));
  EXPECT_TRUE(files().empty());
  EXPECT_TRUE(rows().empty());
  EXPECT_TRUE(events.empty());

  EXPECT_TRUE(shoot(slot, /*stop_shot=*/true, "stop"));
  EXPECT_EQ(rows().size(), 1u);
  EXPECT_EQ(files().size(), 1u);
}

TEST_F(CaptureStore, NoSignedInMemberTakesNothing) {
  exec("UPDATE users SET is_active = 0");
  const auto slot = add_slot("2024-03-05T10:00:00Z");
  desktop->add_monitor(800, 600);
  log::LogCapture logs;
  EXPECT_FALSE(shoot(slot));
  EXPECT_TRUE(logs.contains("[screenshot] no active profile \u2014 skipping (offset 57s)"));
  EXPECT_EQ(desktop->captures(), 0u);
  EXPECT_FALSE(fs::exists(screens()));
}

// Only the upload needs the tokens: a keyring that holds them back takes nothing from the shot.
TEST_F(CaptureStore, AKeyringThatHoldsTheTokensBackStillTakesTheShot) {
  store.protection().set_state(platform::KeyringState::locked, "the login keyring is locked");
  const auto slot = add_slot("2024-03-05T10:00:00Z");
  desktop->add_monitor(800, 600);
  EXPECT_TRUE(shoot(slot));
  EXPECT_EQ(rows().size(), 1u);
  EXPECT_EQ(desktop->captures(), 1u);
}

TEST_F(CaptureStore, AServerIdThatIsNoPlainFolderNameIsRefused) {
  exec("UPDATE users SET remote_id = '../../elsewhere'");
  const auto slot = add_slot("2024-03-05T10:00:00Z");
  desktop->add_monitor(800, 600);
  EXPECT_FALSE(shoot(slot));
  EXPECT_EQ(desktop->captures(), 0u);
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "elsewhere"));
  EXPECT_FALSE(fs::exists(screens()));
}

// A backend that hands back files the test wrote itself.
class WrittenFiles final : public ScreenCapturer {
 public:
  explicit WrittenFiles(std::vector<std::size_t> sizes) : ScreenCapturer(Options{.clock = util::system_clock()}), sizes_(std::move(sizes)) {}
  std::vector<MonitorResult> capture_all_monitors(const fs::path& folder) const override {
    std::vector<MonitorResult> out;
    for (std::size_t n = 0; n < sizes_.size(); ++n) {
      const auto p = folder / ("shot_m" + std::to_string(n) + ".jpg");
      tembrel::testing::write_file(p, std::string(sizes_[n], 'x'));
      out.emplace_back(p);
    }
    return out;
  }

 private:
  std::vector<std::size_t> sizes_;
};

TEST_F(CaptureStore, FilesBelow1024BytesAreBlankFrames) {
  const auto slot = add_slot("2024-03-05T10:00:00Z");
  env.capturer = std::make_shared<WrittenFiles>(std::vector<std::size_t>{1023, 1024});
  log::LogCapture logs;
  EXPECT_TRUE(shoot(slot));
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_THAT(rows()[0].path, HasSubstr("shot_m1.jpg"));
  EXPECT_FALSE(fs::exists(screens() / "shot_m0.jpg"));
  EXPECT_TRUE(logs.contains(
      "[screenshot] monitor 0 file too small (1023 bytes) \u2014 likely blank frame, discarding (offset 57s)"));
}

TEST_F(CaptureStore, ARefusedRowKeepsItsFileForTheSweep) {
  const auto slot = add_slot("2024-03-05T10:00:00Z");
  exec("DELETE FROM time_slots WHERE id = ?", {slot});
  desktop->add_monitor(800, 600);
  log::LogCapture logs;
  EXPECT_FALSE(shoot(slot));
  EXPECT_TRUE(rows().empty());
  EXPECT_TRUE(events.empty());
  ASSERT_EQ(files().size(), 1u);
  bool named = false;
  for (const auto& m : logs.messages())
    named = named || (m.starts_with("[screenshot] db insert failed monitor 0 (offset 57s): ") &&
                      m.ends_with("retaining file " + files()[0].string() + " for later recovery"));
  EXPECT_TRUE(named);
}

}  // namespace
}  // namespace tembrel::screenshot
