#include "app/settings_manifest/settings_manifest.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>

#include <fstream>
#include <thread>

#include "platform/testing/fixed_folders.hpp"
#include "support/temp_dir.hpp"
#include "util/log.hpp"
#include "util/testing/manual_clock.hpp"

namespace tembrel::app::settings_manifest {
namespace {

// Real time: the writes sweep leftover temporary files by their age.
const util::SystemClock kManifestTestClock;

using tembrel::testing::TempDir;
using tembrel::testing::read_file;
using tembrel::testing::write_file;
namespace fs = std::filesystem;

const std::string kDefaultText =
    "{\n"
    "  \"version\": 1,\n"
    "  \"active_profile_id\": null,\n"
    "  \"active_user_remote_id\": null,\n"
    "  \"device_id\": null,\n"
    "  \"client\": {\n"
    "    \"autostart_enabled\": false,\n"
    "    \"privacy_accepted_version\": null,\n"
    "    \"always_on_top\": false,\n"
    "    \"notify_on_screenshot\": true,\n"
    "    \"notify_sound\": true,\n"
    "    \"notify_on_timer_toggle\": true,\n"
    "    \"dock_icon_mode\": \"dock_and_menu_bar\",\n"
    "    \"reminders\": {\n"
    "      \"enabled\": false,\n"
    "      \"from_minutes\": 540,\n"
    "      \"to_minutes\": 1020,\n"
    "      \"days\": [\n"
    "        false,\n"
    "        true,\n"
    "        true,\n"
    "        true,\n"
    "        true,\n"
    "        true,\n"
    "        false\n"
    "      ],\n"
    "      \"idle_threshold_minutes\": 30\n"
    "    },\n"
    "    \"compact_mode\": false\n"
    "  }\n"
    "}";

mode_t mode_of(const fs::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(SettingsManifest, WritesTheExactLayoutPrivatelyAndReadsItBack) {
  SettingsWrites writes;
  TempDir dir;
  const fs::path path = dir / "app" / "settings.json";
  ASSERT_TRUE(write_settings_manifest(writes, path, SettingsManifest{}, kManifestTestClock));
  EXPECT_EQ(read_file(path), kDefaultText);
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(dir / "app"), 0700u);

  SettingsManifest m;
  m.active_profile_id = 42;
  m.active_user_remote_id = "user \"q\" é";
  m.device_id = "0b7c2d7e-1a2b-4c3d-8e9f-0123456789ab";
  m.client.privacy_accepted_version = 1;
  m.client.dock_icon_mode = DockIconMode::menu_bar_only;
  m.client.reminders.from_minutes = 1500;
  m.client.reminders.to_minutes = 0;
  m.client.compact_mode = true;
  ASSERT_TRUE(write_settings_manifest(writes, path, m, kManifestTestClock));
  const std::string text = read_file(path);
  EXPECT_NE(text.find("  \"active_profile_id\": 42,\n  \"active_user_remote_id\": \"user \\\"q\\\" é\",\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    \"dock_icon_mode\": \"menu_bar_only\",\n"), std::string::npos);
  EXPECT_EQ(text.back(), '}');
  auto back = read_settings_manifest(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, m);
  // No temporary file of these writes is left.
  for (const auto& e : fs::directory_iterator(dir / "app")) EXPECT_EQ(e.path().filename(), "settings.json");
}

TEST(SettingsManifest, MissingFileGivesDefaultsAndCreatesNothing) {
  TempDir dir;
  platform::FixedFolders folders(dir.path());
  auto prefs = load_client_prefs(folders);
  ASSERT_TRUE(prefs);
  EXPECT_EQ(*prefs, ClientPrefs{});
  auto accepted = is_privacy_accepted(folders);
  ASSERT_TRUE(accepted);
  EXPECT_FALSE(*accepted);
  EXPECT_FALSE(fs::exists(dir / "settings.json"));

  platform::FixedFolders nowhere({}, "resolver says no");
  EXPECT_EQ(load_client_prefs(nowhere).error(), "resolver says no");
}

std::string with_client(const std::string& client_members) {
  return "{\"version\": 1, \"client\": {" + client_members + "}}";
}

TEST(SettingsManifest, DamagedFilesAreQuarantinedWithDefaultsAndOneErrorLine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"whitespace", "  \n\t "},
      {"byte-order mark", "\xEF\xBB\xBF{\"version\": 1}"},
      {"null", "null"},
      {"missing version", "{\"client\": {}}"},
      {"version negative", "{\"version\": -1}"},
      {"version fraction", "{\"version\": 1.0}"},
      {"version too wide", "{\"version\": 4294967296}"},
      {"duplicate key", "{\"version\": 1, \"version\": 1}"},
      {"duplicate nested key", with_client("\"compact_mode\": true, \"compact_mode\": false")},
      {"trailing text", "{\"version\": 1} x"},
      {"client null", "{\"version\": 1, \"client\": null}"},
      {"reminders null", with_client("\"reminders\": null")},
      {"bool as number", with_client("\"always_on_top\": 1")},
      {"bool as string", with_client("\"notify_sound\": \"true\"")},
      {"bool as null", with_client("\"compact_mode\": null")},
      {"six days", with_client("\"reminders\": {\"days\": [true, true, true, true, true, true]}")},
      {"eight days", with_client("\"reminders\": {\"days\": [true, true, true, true, true, true, true, true]}")},
      {"from_minutes too wide", with_client("\"reminders\": {\"from_minutes\": 70000}")},
      {"unknown dock mode", with_client("\"dock_icon_mode\": \"dock\"")},
      {"profile id as string", "{\"version\": 1, \"active_profile_id\": \"3\"}"},
  };
  for (const auto& [name, content] : cases) {
    TempDir dir;
    const fs::path path = dir / "settings.json";
    write_file(path, content);
    write_file(dir / "settings.json.corrupt", "older quarantine");
    log::LogCapture logs;
    auto m = read_settings_manifest(path);
    ASSERT_TRUE(m) << name;
    EXPECT_EQ(*m, SettingsManifest{}) << name;
    EXPECT_FALSE(fs::exists(path)) << name;
    EXPECT_EQ(read_file(dir / "settings.json.corrupt"), content) << name;
    auto lines = logs.messages(kLogTarget);
    ASSERT_EQ(lines.size(), 1u) << name;
    EXPECT_TRUE(lines[0].starts_with("[settings] settings.json was unreadable (parse error at line ")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("); moved to " + (dir / "settings.json.corrupt").string() + " and reset to defaults"))
        << lines[0];
    EXPECT_EQ(logs.records().back().level, log::Level::Error);
  }
}

TEST(SettingsManifest, DamagedFileThatCannotBeMovedAsideStaysAndEveryReadSaysSo) {
  SettingsWrites writes;
  TempDir dir;
  write_file(dir / "settings.json", "{");
  fs::create_directories(dir / "settings.json.corrupt" / "occupied");
  for (int i = 0; i < 2; ++i) {
    log::LogCapture logs;
    auto m = read_settings_manifest(dir / "settings.json");
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, SettingsManifest{});
    auto lines = logs.messages(kLogTarget);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("[settings] settings.json is unreadable (parse error at line 1, column 2:")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("); could not quarantine to " + (dir / "settings.json.corrupt").string() +
                                   ": Is a directory (os error 21) — resetting to defaults"))
        << lines[0];
    EXPECT_EQ(read_file(dir / "settings.json"), "{");
  }
  // The next change replaces the damaged file.
  ASSERT_TRUE(update_settings_manifest(writes, dir / "settings.json", [](SettingsManifest& m) { m.device_id = "d"; },
      kManifestTestClock));
  EXPECT_EQ(read_settings_manifest(dir / "settings.json")->device_id, "d");
}

TEST(SettingsManifest, FaultsFoundAfterParsingNameTheirPlace) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\n  \"version\": 1,\n  \"client\": {\"always_on_top\": 1}\n}",
       "parse error at line 3, column 31: invalid type: integer `1`, expected a boolean"},
      {"{\"version\": 1,\n \"version\": 2}", "parse error at line 2, column 10: duplicate field `version`"},
      {with_client("\"notify_sound\": true, \"notify_sound\": false"),
       "parse error at line 1, column 62: duplicate field `notify_sound`"},
      {"{\"client\": {}\n}", "parse error at line 2, column 1: missing field `version`"},
      {with_client("\"reminders\": {\"days\": [true]}"),
       "parse error at line 1, column 54: invalid length 1, expected an array of length 7"},
      {"null", "parse error at line 1, column 4: invalid type: null, expected struct SettingsManifest"},
  };
  for (const auto& [content, want] : cases) EXPECT_EQ(parse_settings_manifest(content).error(), want) << content;
}

TEST(SettingsManifest, AcceptedContent) {
  struct Case {
    std::string name;
    std::string content;
    std::function<void(SettingsManifest&)> expect;  // applied to the defaults
  };
  const std::vector<Case> cases = {
      {"version 0 reads as 1", "{\"version\": 0}", [](SettingsManifest&) {}},
      {"version 7 stays", "{\"version\": 7}", [](SettingsManifest& m) { m.version = 7; }},
      {"unknown keys at every level", "{\"x\": [1, {\"y\": null}], \"version\": 1, \"client\": {\"z\": 1, \"reminders\": {\"w\": \"?\"}}}",
       [](SettingsManifest&) {}},
      {"repeated unknown keys in different objects", "{\"version\": 1, \"a\": {\"k\": 1}, \"b\": {\"k\": 1}}", [](SettingsManifest&) {}},
      // Members the reader skips may repeat; consent and the device id survive them.
      {"repeated skipped members",
       "{\"version\": 1, \"device_id\": \"d\", \"later\": 1, \"later\": [2],"
       " \"client\": {\"privacy_accepted_version\": 3, \"extra\": {\"k\": 1, \"k\": 2}, \"extra\": 0,"
       " \"reminders\": {\"w\": 1, \"w\": 2}}}",
       [](SettingsManifest& m) {
         m.device_id = "d";
         m.client.privacy_accepted_version = 3u;
       }},
      {"reminder window unchecked", with_client("\"reminders\": {\"from_minutes\": 1500, \"to_minutes\": 0}"),
       [](SettingsManifest& m) {
         m.client.reminders.from_minutes = 1500;
         m.client.reminders.to_minutes = 0;
       }},
      {"missing reminders", with_client("\"compact_mode\": true"), [](SettingsManifest& m) { m.client.compact_mode = true; }},
      {"privacy null", with_client("\"privacy_accepted_version\": null"), [](SettingsManifest&) {}},
      {"surrounding whitespace", " \r\n{\"version\": 1, \"device_id\": \"\"}\n\t",
       [](SettingsManifest& m) { m.device_id = ""; }},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / "settings.json", c.content);
    log::LogCapture logs;
    auto m = read_settings_manifest(dir / "settings.json");
    ASSERT_TRUE(m) << c.name;
    SettingsManifest want;
    c.expect(want);
    EXPECT_EQ(*m, want) << c.name;
    EXPECT_TRUE(logs.messages(kLogTarget).empty()) << c.name;
    EXPECT_TRUE(fs::exists(dir / "settings.json")) << c.name;
  }
}

TEST(SettingsManifest, PrivacyAcceptance) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"null", false}, {"0", false}, {"1", true}, {"5", true}};
  for (const auto& [value, expected] : cases) {
    TempDir dir;
    write_file(dir / "settings.json", with_client("\"privacy_accepted_version\": " + value));
    auto r = is_privacy_accepted(platform::FixedFolders(dir.path()));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, expected) << value;
  }
}

TEST(SettingsManifest, NonUtf8FileIsAnErrorAndStaysInPlace) {
  SettingsWrites writes;
  TempDir dir;
  const std::string bad = "{\"version\": 1, \"device_id\": \"\xff\"}";
  write_file(dir / "settings.json", bad);
  auto r = read_settings_manifest(dir / "settings.json");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "stream did not contain valid UTF-8");
  auto change = update_settings_manifest(writes, dir / "settings.json", [](SettingsManifest& m) { m.client.compact_mode = true; },
      kManifestTestClock);
  ASSERT_FALSE(change);
  EXPECT_EQ(read_file(dir / "settings.json"), bad);
  EXPECT_FALSE(fs::exists(dir / "settings.json.corrupt"));
}

// A FIFO in place of the file reads as unreadable at once and is left where it is.
TEST(SettingsManifest, FifoInPlaceOfTheFileIsUnreadableWithoutWaiting) {
  TempDir dir;
  std::expected<SettingsManifest, std::string> r;
  EXPECT_TRUE(tembrel::testing::returns_without_a_writer(dir / "settings.json", [&] { r = read_settings_manifest(dir / "settings.json"); }));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "not a regular file");
  EXPECT_TRUE(fs::is_fifo(dir / "settings.json"));
  EXPECT_FALSE(fs::exists(dir / "settings.json.corrupt"));
}

void set_mtime(const fs::path& p, std::int64_t unix_secs) {
  struct timespec times[2] = {{unix_secs, 0}, {unix_secs, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

TEST(SettingsManifest, SweepRemovesOnlyStaleTemporaryFiles) {
  SettingsWrites writes;
  TempDir dir;
  const std::int64_t now = 1'700'000'000;
  util::ManualClock clock{util::UtcTime{std::chrono::seconds{now}}};
  struct Case {
    std::string name;
    std::int64_t age;
    bool survives;
  };
  const std::vector<Case> cases = {
      {"settings.1.0.tmp", 3599, true},  {"settings.2.0.tmp", 3600, false}, {"settings.x.tmp", 7200, false},
      {"settings.3.0.tmp", -100, true},  {"other.1.0.tmp", 7200, true},     {"settings.1.0.tmpx", 7200, true},
      {"settings_1.tmp", 7200, true},
  };
  for (const auto& c : cases) {
    write_file(dir / c.name, "x");
    set_mtime(dir / c.name, now - c.age);
  }
  ASSERT_TRUE(write_settings_manifest(writes, dir / "settings.json", SettingsManifest{}, clock));
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), c.survives) << c.name;
}

TEST(SettingsManifest, FailedRenameKeepsTheOldFileAndStillSweeps) {
  SettingsWrites writes;
  TempDir dir;
  const std::int64_t now = 1'700'000'000;
  util::ManualClock clock{util::UtcTime{std::chrono::seconds{now}}};
  // A non-empty folder where the file should be: rename cannot replace it.
  fs::create_directories(dir / "settings.json" / "inside");
  write_file(dir / "settings.9.9.tmp", "stale");
  set_mtime(dir / "settings.9.9.tmp", now - 4000);
  auto r = write_settings_manifest(writes, dir / "settings.json", SettingsManifest{}, clock);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().ends_with("(os error 21)") || r.error().ends_with("(os error 39)")) << r.error();
  EXPECT_TRUE(fs::is_directory(dir / "settings.json" / "inside"));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"settings.json"});
}

TEST(SettingsManifest, ConcurrentChangesOfDifferentMembersAllLand) {
  SettingsWrites writes;
  TempDir dir;
  const fs::path path = dir / "settings.json";
  std::vector<std::thread> writers;
  writers.emplace_back([&] {
    for (int i = 0; i < 30; ++i)
      ASSERT_TRUE(update_settings_manifest(writes, path, [&](SettingsManifest& m) { m.device_id = "device-" + std::to_string(i); },
          kManifestTestClock));
  });
  writers.emplace_back([&] {
    for (int i = 0; i < 30; ++i)
      ASSERT_TRUE(update_settings_manifest(writes, path, [&](SettingsManifest& m) { m.client.reminders.idle_threshold_minutes = i; },
          kManifestTestClock));
  });
  writers.emplace_back([&] {
    for (int i = 0; i < 30; ++i)
      ASSERT_TRUE(update_settings_manifest(writes, path, [&](SettingsManifest& m) { m.active_profile_id = i; },
          kManifestTestClock));
  });
  writers.emplace_back([&] {
    for (int i = 0; i < 30; ++i)
      ASSERT_TRUE(update_settings_manifest(writes, path, [&](SettingsManifest& m) { m.client.privacy_accepted_version = i + 1; },
          kManifestTestClock));
  });
  for (auto& t : writers) t.join();
  auto m = read_settings_manifest(path);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->device_id, "device-29");
  EXPECT_EQ(m->client.reminders.idle_threshold_minutes, 29u);
  EXPECT_EQ(m->active_profile_id, 29);
  EXPECT_EQ(m->client.privacy_accepted_version, 30u);
}

TEST(SettingsManifest, DeviceIdIsMadeOnceAndNeverDropsAnotherChange) {
  SettingsWrites writes;
  TempDir dir;
  platform::FixedFolders folders(dir.path());
  const fs::path path = dir / "settings.json";
  auto first = ensure_device_id(writes, folders, kManifestTestClock);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 36u);
  const std::string text = read_file(path);
  EXPECT_EQ(ensure_device_id(writes, folders, kManifestTestClock), first);
  EXPECT_EQ(read_file(path), text) << "a known id is not written again";

  // Making a new id while another member changes: every change lands.
  std::thread ids([&] {
    for (int i = 0; i < 30; ++i) {
      ASSERT_TRUE(update_settings_manifest(writes, path, [](SettingsManifest& m) { m.device_id.reset(); }, kManifestTestClock));
      ASSERT_TRUE(ensure_device_id(writes, folders, kManifestTestClock));
    }
  });
  std::thread counts([&] {
    for (int i = 0; i < 30; ++i)
      ASSERT_TRUE(update_settings_manifest(writes, path, [](SettingsManifest& m) { m.client.reminders.idle_threshold_minutes += 1; },
          kManifestTestClock));
  });
  ids.join();
  counts.join();
  auto m = read_settings_manifest(path);
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->device_id);
  EXPECT_EQ(m->client.reminders.idle_threshold_minutes, 60u);
}

TEST(SettingsManifest, ChangeSetsVersionOneAndKeepsOtherMembers) {
  SettingsWrites writes;
  TempDir dir;
  write_file(dir / "settings.json", "{\"version\": 7, \"device_id\": \"d\", \"unknown\": 1, \"client\": {\"compact_mode\": true}}");
  ASSERT_TRUE(update_settings_manifest(writes, dir / "settings.json", [](SettingsManifest& m) { m.client.autostart_enabled = true; },
      kManifestTestClock));
  auto m = read_settings_manifest(dir / "settings.json");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->version, 1u);
  EXPECT_EQ(m->device_id, "d");
  EXPECT_TRUE(m->client.compact_mode);
  EXPECT_TRUE(m->client.autostart_enabled);
  EXPECT_EQ(read_file(dir / "settings.json").find("unknown"), std::string::npos);
}

TEST(SettingsManifest, AChangeThatChangesNothingLeavesTheFileAlone) {
  SettingsWrites writes;
  TempDir dir;
  const fs::path path = dir / "settings.json";
  const std::string text = "{\"version\": 1, \"device_id\": \"d\", \"kept\": true}";
  write_file(path, text);
  ASSERT_TRUE(update_settings_manifest(writes, path, [](SettingsManifest& m) { m.device_id = "d"; }, kManifestTestClock));
  EXPECT_EQ(read_file(path), text);
  // Without a file, the same change still creates one.
  fs::remove(path);
  ASSERT_TRUE(update_settings_manifest(writes, path, [](SettingsManifest&) {}, kManifestTestClock));
  EXPECT_TRUE(fs::is_regular_file(path));
}

TEST(SaveActiveProfile, RecordsOrClearsTheProfileOnly) {
  SettingsWrites writes;
  TempDir dir;
  platform::FixedFolders folders(dir.path());
  write_file(dir / "settings.json", "{\"version\": 3, \"device_id\": \"dev\", \"client\": {\"compact_mode\": true}}");
  db::models::User u;
  u.id = 7;
  u.remote_id = "r-7";
  ASSERT_TRUE(save_active_profile(writes, folders, u, kManifestTestClock));
  auto m = read_settings_manifest(dir / "settings.json");
  EXPECT_EQ(m->active_profile_id, 7);
  EXPECT_EQ(m->active_user_remote_id, "r-7");
  EXPECT_EQ(m->version, 1u);
  ASSERT_TRUE(save_active_profile(writes, folders, std::nullopt, kManifestTestClock));
  m = read_settings_manifest(dir / "settings.json");
  EXPECT_FALSE(m->active_profile_id);
  EXPECT_FALSE(m->active_user_remote_id);
  EXPECT_EQ(m->device_id, "dev");
  EXPECT_TRUE(m->client.compact_mode);
  EXPECT_NE(read_file(dir / "settings.json").find("\"active_profile_id\": null"), std::string::npos);
}

}  // namespace
}  // namespace tembrel::app::settings_manifest
