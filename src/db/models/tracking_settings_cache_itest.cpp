#include "db/models/tracking_settings_cache.hpp"

#include <gtest/gtest.h>

#include "db/database.hpp"
#include "db/held_release.hpp"
#include "db/testing/raw_rows.hpp"
#include "support/temp_dir.hpp"
#include "util/log.hpp"
#include "util/testing/manual_clock.hpp"

namespace tembrel::db::models {
namespace {

using tembrel::testing::TempDir;

struct SettingsCacheFixture {
  TempDir dir;
  std::shared_ptr<Pool> pool;
  util::ManualClock clock{util::UtcTime{std::chrono::seconds{1'700'000'000}}};
  HeldReleases held;
  SettingsCacheFixture() {
    pool = *open_database_in(dir.path(), util::system_clock());
    EXPECT_TRUE(pool->execute(
        "INSERT INTO users (id, remote_id, email, name, access_token, refresh_token, created_at) VALUES (5, 'u', 'e', 'n', '', '', 't')"));
  }
  std::vector<std::string> row() {
    auto r = db::testing::fetch_optional(*pool, "SELECT settings_json, fetched_at FROM tracking_settings_cache WHERE user_id = 5 AND org_id = 'org'");
    if (!r || !*r) return {};
    return {std::get<std::string>((**r)[0]), std::get<std::string>((**r)[1])};
  }
};

std::vector<std::string> audit_lines(const log::LogCapture& logs) { return logs.messages("audit"); }

TEST(TrackingSettingsCache, FirstSaveInsertsQuietlyAndLaterSavesCompare) {
  SettingsCacheFixture f;
  log::LogCapture logs;
  ASSERT_TRUE(save_tracking_settings_cache(*f.pool, f.held, 5, "org", default_tracking_settings(), f.clock, false));
  EXPECT_TRUE(audit_lines(logs).empty());
  auto stored = f.row();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[1], "2023-11-14T22:13:20+00:00");

  // Same settings again: no record, the row is rewritten with a new time.
  f.clock.advance(std::chrono::milliseconds{250});
  ASSERT_TRUE(save_tracking_settings_cache(*f.pool, f.held, 5, "org", default_tracking_settings(), f.clock, false));
  EXPECT_TRUE(audit_lines(logs).empty());
  EXPECT_EQ(f.row()[1], "2023-11-14T22:13:20.250+00:00");

  auto changed = default_tracking_settings();
  changed.idle_timeout_seconds = 600;
  changed.keep_idle_mode = KeepIdleMode::NEVER;
  changed.screenshot_interval_minutes = 20;  // stored, never recorded
  ASSERT_TRUE(save_tracking_settings_cache(*f.pool, f.held, 5, "org", changed, f.clock, false));
  EXPECT_EQ(audit_lines(logs), (std::vector<std::string>{
                                   "SETTINGS_CHANGED idle_timeout_seconds 300 -> 600 while_tracking=0",
                                   "SETTINGS_CHANGED keep_idle_mode Prompt -> Never while_tracking=0"}));
  for (const auto& r : logs.records()) {
    if (r.target == "audit") {
      EXPECT_EQ(r.level, log::Level::Info);
    }
  }
  EXPECT_NE(f.row()[0].find("\"keep_idle_mode\":\"NEVER\""), std::string::npos);
  auto loaded = load_cached_tracking_settings(*f.pool, 5, "org");
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(**loaded, changed);
}

TEST(TrackingSettingsCache, WhileTrackingIsWhatTheCallerSays) {
  SettingsCacheFixture f;
  ASSERT_TRUE(save_tracking_settings_cache(*f.pool, f.held, 5, "org", default_tracking_settings(), f.clock, false));
  log::LogCapture logs;
  auto changed = default_tracking_settings();
  changed.idle_timeout_seconds = 600;
  ASSERT_TRUE(save_tracking_settings_cache(*f.pool, f.held, 5, "org", changed, f.clock, true));
  EXPECT_EQ(audit_lines(logs), std::vector<std::string>{"SETTINGS_CHANGED idle_timeout_seconds 300 -> 600 while_tracking=1"});
}

TEST(TrackingSettingsCache, LooserPolicyLetsHeldSlotsBeOfferedAgain) {
  SettingsCacheFixture f;
  auto limited = default_tracking_settings();
  limited.policy.dailyLimitHours = 8.0;
  ASSERT_TRUE(save_tracking_settings_cache(*f.pool, f.held, 5, "org", limited, f.clock, false));

  f.held.record(5, "2024-03-05");
  f.held.record(6, "2024-03-05");
  ASSERT_FALSE(f.held.due(5, "2024-03-05"));

  // Lowering the limit is not looser: the record stays.
  auto lower = limited;
  lower.policy.dailyLimitHours = 6.0;
  log::LogCapture logs;
  ASSERT_TRUE(save_tracking_settings_cache(*f.pool, f.held, 5, "org", lower, f.clock, false));
  EXPECT_FALSE(logs.contains("policy loosened"));
  EXPECT_FALSE(f.held.due(5, "2024-03-05"));

  // Removing it is: one record, the loosening line, and the profile's entry is gone.
  logs.clear();
  ASSERT_TRUE(save_tracking_settings_cache(*f.pool, f.held, 5, "org", default_tracking_settings(), f.clock, false));
  EXPECT_EQ(audit_lines(logs), std::vector<std::string>{"SETTINGS_CHANGED daily_limit_hours Some(6.0) -> None while_tracking=0"});
  EXPECT_EQ(logs.messages(kCacheLogTarget), std::vector<std::string>{"[settings] policy loosened — held slots will be offered again"});
  EXPECT_TRUE(f.held.due(5, "2024-03-05"));
  EXPECT_FALSE(f.held.due(6, "2024-03-05"));
}

TEST(TrackingSettingsCache, UnreadableCacheCountsAsAbsent) {
  SettingsCacheFixture f;
  for (const std::string text : {"not json", "{\"keep_idle_mode\": \"sometimes\"}", "{\"require_notes\": 1, \"require_notes\": 1}"}) {
    ASSERT_TRUE(f.pool->execute("INSERT OR REPLACE INTO tracking_settings_cache VALUES (5, 'org', ?, 't')", {text}));
    auto loaded = load_cached_tracking_settings(*f.pool, 5, "org");
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(*loaded) << text;
    log::LogCapture logs;
    auto s = default_tracking_settings();
    s.screenshots_enabled = false;
    ASSERT_TRUE(save_tracking_settings_cache(*f.pool, f.held, 5, "org", s, f.clock, false));
    EXPECT_TRUE(audit_lines(logs).empty()) << text;
    EXPECT_EQ(**load_cached_tracking_settings(*f.pool, 5, "org"), s);
  }
  ASSERT_TRUE(f.pool->execute("UPDATE tracking_settings_cache SET settings_json = '{}'"));
  EXPECT_EQ(**load_cached_tracking_settings(*f.pool, 5, "org"), default_tracking_settings());
  EXPECT_FALSE(*load_cached_tracking_settings(*f.pool, 5, "other-org"));
}

TEST(TrackingSettingsCache, SaveForAnUnknownProfileFailsAfterItsRecords) {
  SettingsCacheFixture f;
  auto r = save_tracking_settings_cache(*f.pool, f.held, 99, "org", default_tracking_settings(), f.clock, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "error returned from database: (code: 787) FOREIGN KEY constraint failed");
}

}  // namespace
}  // namespace tembrel::db::models
