#include "app/report/report.hpp"

#include <sys/stat.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"
#include "util/log.hpp"

#include <gtest/gtest.h>

namespace tembrel::app::report {
namespace {

using namespace std::chrono_literals;
using tembrel::testing::TempDir;
using tembrel::testing::write_file;

// Writes a log file whose last write lies `age` before now.
void log_file(const TempDir& dir, const std::string& name, const std::string& bytes, std::chrono::seconds age) {
  write_file(dir / name, bytes);
  std::filesystem::last_write_time(dir / name, std::filesystem::file_time_type::clock::now() - age);
}

TEST(ReportLogs, TheTwoNewestLogFilesAreJoinedOlderFirst) {
  struct File {
    std::string name;
    std::string bytes;
    int age_secs;
  };
  struct Case {
    const char* what;
    std::vector<File> files;
    const char* filename;  // none: no attachment
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"no folder entries", {}, nullptr, ""},
      {"one file, attached whole", {{"Tembrel.log", std::string(3000, 'x'), 0}}, "Tembrel.log", std::string(3000, 'x')},
      {"three files: the oldest is left out",
       {{"Tembrel_2024-03-01_08-00-00.log", "oldest\n", 300},
        {"Tembrel.log", "current\n", 10},
        {"Tembrel_2024-03-02_08-00-00.log", "older\n", 200}},
       "Tembrel.log",
       "older\ncurrent\n"},
      {"names that are no log files",
       {{"Tembrel.log", "current\n", 100},
        {"CAPS.LOG", "caps\n", 1},
        {"Tembrel.log.old", "old\n", 2},
        {".log", "dot\n", 3},
        {"Tembrel_2024-03-02_08-00-00.log", "rotated\n", 200}},
       "Tembrel.log",
       "rotated\ncurrent\n"},
      {"empty files only", {{"a.log", "", 10}, {"b.log", "", 20}}, nullptr, ""},
      {"an empty newest file", {{"a.log", "", 10}, {"b.log", "older\n", 20}}, "a.log", "older\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    for (const auto& f : c.files) log_file(dir, f.name, f.bytes, std::chrono::seconds{f.age_secs});
    auto got = collect_log_attachment(dir.path());
    if (!c.filename) {
      EXPECT_FALSE(got.has_value());
      continue;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->filename, c.filename);
    EXPECT_EQ(got->content_type, "text/plain");
    EXPECT_EQ(got->bytes, c.bytes);
  }
}

TEST(ReportLogs, AMissingFolderOrAFolderOfPipesGivesNoAttachment) {
  TempDir dir;
  EXPECT_FALSE(collect_log_attachment(dir / "missing").has_value());
  ASSERT_EQ(::mkfifo((dir / "Tembrel.log").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder.log");
  EXPECT_FALSE(collect_log_attachment(dir.path()).has_value());
}

TEST(ReportConfig, SnapshotOfVersionPlatformMemberAndSettings) {
  db::models::User user;
  user.remote_id = "user-9";
  user.org_id = "org-1";
  db::models::TrackingSettings defaults;
  auto signed_in = config_snapshot("1.0.36", user, defaults);
  EXPECT_EQ(signed_in.dump(),
            R"({"appVersion":"1.0.36","os":"linux x86_64","userRemoteId":"user-9","orgId":"org-1",)"
            R"("settings":{"idleTimeoutSeconds":300,"screenshotsEnabled":true,"amountOfScreenshotsPerInterval":3,)"
            R"("appTrackingEnabled":true,"idleDetectionEnabled":true,"keepIdleMode":"Prompt","requireNotes":false,)"
            R"("fullUrlTrackingEnabled":false}})");

  user.org_id.reset();
  EXPECT_EQ(config_snapshot("1.0.36", user, defaults)["orgId"], "");
  auto signed_out = config_snapshot("1.0.36", std::nullopt, defaults);
  EXPECT_EQ(signed_out["userRemoteId"], "");
  EXPECT_EQ(signed_out["orgId"], "");
  for (auto [mode, word] : {std::pair{db::models::KeepIdleMode::ALWAYS, "Always"},
                            std::pair{db::models::KeepIdleMode::NEVER, "Never"}}) {
    db::models::TrackingSettings s;
    s.keep_idle_mode = mode;
    EXPECT_EQ(config_snapshot("1.0.36", std::nullopt, s)["settings"]["keepIdleMode"], word);
  }
}

TEST(ReportCommand, AnEmptyDescriptionIsRefusedAndNothingIsSent) {
  log::LogCapture logs;
  for (const char* text : {"", "   ", "\t\n\xe3\x80\x80"}) {
    auto r = cmd_submit_error_report(ReportEnv{}, text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Please describe the error.");
  }
  EXPECT_TRUE(logs.messages().empty());
}

}  // namespace
}  // namespace tembrel::app::report
