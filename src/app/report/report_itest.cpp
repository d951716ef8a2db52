// Error reports as the crash-report service receives them (the stand-in's endpoint).
#include "app/report/report.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>

#include <nlohmann/json.hpp>

#include "app/app_services.hpp"
#include "app/commands/dispatcher.hpp"
#include "app/process_state.hpp"
#include "app/program_logging.hpp"
#include "db/models/runtime_settings.hpp"
#include "db/profile_auth.hpp"
#include "platform/testing/fixed_folders.hpp"
#include "shell/headless/headless_shell.hpp"
#include "support/dev_service.hpp"
#include "support/temp_dir.hpp"
#include "support/test_store.hpp"
#include "util/base64.hpp"
#include "util/log.hpp"

#include <gtest/gtest.h>

namespace tembrel::app::report {
namespace {

using namespace std::chrono_literals;
using tembrel::testing::DevService;

// `n` bytes of numbered lines beginning with `tag`, so any cut shows where it was made.
std::string numbered(char tag, std::size_t n) {
  std::string out;
  for (std::size_t line = 0; out.size() < n; ++line) out += tag + std::to_string(line) + "\n";
  out.resize(n);
  return out;
}

class ErrorReports : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = crash::Client::start({.dsn = "http://testkey@127.0.0.1:" + std::to_string(svc.port()) + "/42",
        .clock = util::system_clock()});
    ASSERT_TRUE(started) << started.error().message;
    client = *started;
    std::filesystem::create_directories(s.dir() / "logs");
  }

  ReportEnv env() {
    ReportEnv e;
    e.pool = &s.pool();
    e.store = &s.auth();
    e.settings = &settings;
    e.folders = &folders;
    e.version = "1.0.36";
    e.client = client;
    return e;
  }

  void log_file(const std::string& name, const std::string& bytes, std::chrono::seconds age) {
    tembrel::testing::write_file(s.dir() / "logs" / name, bytes);
    std::filesystem::last_write_time(s.dir() / "logs" / name, std::filesystem::file_time_type::clock::now() - age);
  }

  nlohmann::json received() {
    EXPECT_TRUE(client->flush(10s));
    auto r = svc.control_get("crash/events");
    EXPECT_EQ(r.status, 200) << r.error;
    return nlohmann::json::parse(r.body)["events"];
  }

  DevService svc;
  tembrel::testing::TestStore s;
  platform::FixedFolders folders{s.dir().path()};
  db::models::RuntimeSettings settings;
  std::shared_ptr<crash::Client> client;
};

TEST_F(ErrorReports, TwoLargeLogsGiveOneTailOfTheLimitNamedAfterTheCurrentFile) {
  s.sign_in(tembrel::testing::ProfileRow{}.id(3).remote_id("user-9").org_id("org-1"), {"access-user-9", "refresh"});
  db::models::TrackingSettings live;
  live.keep_idle_mode = db::models::KeepIdleMode::ALWAYS;
  live.require_notes = true;
  live.idle_timeout_seconds = 600;
  settings.set(live);
  const std::string older = numbered('o', 4'500'000);
  const std::string current = numbered('c', 4'000'000);
  log_file("Tembrel_2024-03-01_08-00-00.log", numbered('x', 1000), 3h);
  log_file("Tembrel_2024-03-04_09-00-00.log", older, 1h);
  log_file("Tembrel.log", current, 1s);

  log::LogCapture logs;
  ASSERT_TRUE(cmd_submit_error_report(env(), "  Timer froze  ").has_value());
  EXPECT_EQ(logs.messages("tembrel_lib::report::commands"),
            (std::vector<std::string>{"[report] user error report submitted (len=11, log_attached=true)"}));

  const auto events = received();
  ASSERT_EQ(events.size(), 1u);
  const auto& e = events[0]["event"];
  EXPECT_EQ(e["message"]["formatted"], "User error report: Timer froze");
  EXPECT_EQ(e["level"], "info");
  EXPECT_EQ(e["tags"]["report_type"], "user_error_report");
  EXPECT_FALSE(e.contains("user"));
  EXPECT_EQ(e["extra"]["config"],
            nlohmann::json::parse(R"({"appVersion":"1.0.36","os":"linux x86_64","userRemoteId":"user-9",)"
                                  R"("orgId":"org-1","settings":{"idleTimeoutSeconds":600,"screenshotsEnabled":true,)"
                                  R"("amountOfScreenshotsPerInterval":3,"appTrackingEnabled":true,)"
                                  R"("idleDetectionEnabled":true,"keepIdleMode":"Always","requireNotes":true,)"
                                  R"("fullUrlTrackingEnabled":false}})"));
  const auto& attachments = events[0]["attachments"];
  ASSERT_EQ(attachments.size(), 1u);
  EXPECT_EQ(attachments[0]["filename"], "Tembrel.log");
  EXPECT_EQ(attachments[0]["content_type"], "text/plain");
  EXPECT_EQ(attachments[0]["attachment_type"], "event.attachment");  // the ordinary kind
  EXPECT_EQ(attachments[0]["size"], REPORT_LOG_TAIL_BYTES);
  auto bytes = util::base64_decode(attachments[0]["data_base64"].get<std::string>());
  ASSERT_TRUE(bytes);
  const std::string got(bytes->begin(), bytes->end());
  // The last 1,242,880 bytes of the older file, then the whole current one.
  const std::string expected = older.substr(older.size() - 1'242'880) + current;
  ASSERT_EQ(got.size(), expected.size());
  const auto differs = std::mismatch(got.begin(), got.end(), expected.begin()).first - got.begin();
  EXPECT_EQ(differs, static_cast<std::ptrdiff_t>(got.size())) << "first difference at byte " << differs;
}

TEST_F(ErrorReports, SignedOutAndWithoutLogsTheReportStillGoes) {
  log::LogCapture logs;
  ASSERT_FALSE(cmd_submit_error_report(env(), " \n ").has_value());
  ASSERT_TRUE(cmd_submit_error_report(env(), "Sync never ends").has_value());
  EXPECT_EQ(logs.messages("tembrel_lib::report::commands"),
            (std::vector<std::string>{"[report] user error report submitted (len=15, log_attached=false)"}));
  const auto events = received();
  ASSERT_EQ(events.size(), 1u);
  const auto& config = events[0]["event"]["extra"]["config"];
  EXPECT_EQ(config["userRemoteId"], "");
  EXPECT_EQ(config["orgId"], "");
  EXPECT_EQ(config["settings"]["keepIdleMode"], "Prompt");
  EXPECT_EQ(events[0]["item_types"], (nlohmann::json{"event"}));
}

// A run that writes no log file (its log folder could not be used) says so in the report and
// reads nothing from that folder, whatever is there: it may be where a link pointed.
TEST_F(ErrorReports, WithoutALogFileThisRunTheReportSaysTheLogIsMissing) {
  log_file("Tembrel.log", "a file the program did not write\n", 1s);
  auto e = env();
  e.log_file_missing = "Too many levels of symbolic links (os error 40): /state/io.tembrel.app/logs is a link";
  log::LogCapture logs;
  ASSERT_TRUE(cmd_submit_error_report(e, "No log?").has_value());
  EXPECT_EQ(logs.messages("tembrel_lib::report::commands"),
            (std::vector<std::string>{"[report] user error report submitted (len=7, log_attached=false)"}));
  const auto events = received();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["event"]["extra"]["log"], std::string(kLogFileMissing) + *e.log_file_missing);
  EXPECT_EQ(events[0]["item_types"], (nlohmann::json{"event"})) << "no attachment";
}

// The member's base folders below one folder, with the program's folders in them as it lays them out.
class MembersFolders final : public platform::Folders {
 public:
  explicit MembersFolders(std::filesystem::path top) : top_(std::move(top)) {}
  std::expected<std::filesystem::path, std::string> app_data_dir() const override {
    return top_ / "data" / platform::kAppIdentifier;
  }
  std::expected<std::filesystem::path, std::string> app_local_data_dir() const override { return app_data_dir(); }
  std::expected<std::filesystem::path, std::string> app_log_dir() const override {
    return top_ / "state" / platform::kAppIdentifier / "logs";
  }
  std::expected<std::filesystem::path, std::string> data_root() const override { return top_ / "data"; }
  std::expected<std::filesystem::path, std::string> log_root() const override { return top_ / "state"; }

 private:
  std::filesystem::path top_;
};

// A start whose log folder is a link: the program's own logging plug-in refuses it, and a report
// sent through the program's command table says the log is missing and takes nothing from where
// the link points.
TEST_F(ErrorReports, AStartThatRefusedItsLogFolderSendsReportsThatSayTheLogIsMissing) {
  tembrel::testing::TempDir top;
  const auto documents = top / "documents";
  tembrel::testing::write_file(documents / "Tembrel.log", "a file the program did not write\n");
  std::filesystem::create_directories(top / "state" / platform::kAppIdentifier);
  std::filesystem::create_symlink(documents, top / "state" / platform::kAppIdentifier / "logs");

  auto services = std::make_shared<AppServices>();
  services->folders = std::make_shared<MembersFolders>(top.path());
  services->clock = util::system_clock();
  services->token_store = std::make_shared<db::ProfileAuthStore>();
  services->state = std::make_shared<ProcessState>(client);
  shell::headless::HeadlessOptions o;
  o.context.windows = {shell::WindowOptions{.label = "main", .url = "index.html", .title = "Tembrel", .visible = false}};
  o.command_handler = commands::make_command_handler(commands::program_command_table(), commands::CommandEnv{});
  o.plugins.push_back(program_logging_plugin(services));
  log::LogCapture logs;
  auto app = shell::headless::make_headless_app(std::move(o));
  ASSERT_TRUE(app.handle) << app.build_error.value_or("");
  app.app().manage(services);
  app.app().manage(s.shared_pool());
  app.app().manage(std::make_shared<db::models::RuntimeSettings>());

  const std::string refused = "logs is a link, which is not followed";
  const auto said = logs.messages("tembrel_lib");
  ASSERT_EQ(std::count_if(said.begin(), said.end(),
                          [&](const std::string& m) {
                            return m.starts_with("[startup] no log file this run, logging to standard error only: ") &&
                                   m.ends_with(refused);
                          }),
            1)
      << ::testing::PrintToString(said);
  auto answer = app.backend->invoke("main", "cmd_submit_error_report", {{"description", "No log?"}});
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  const auto sent = answer.get();
  EXPECT_TRUE(sent.ok) << sent.value.dump();

  const auto events = received();
  ASSERT_EQ(events.size(), 1u);
  const std::string log = events[0]["event"]["extra"].value("log", "");
  EXPECT_TRUE(log.starts_with(kLogFileMissing) && log.ends_with(refused)) << log;
  EXPECT_EQ(events[0]["item_types"], (nlohmann::json{"event"})) << "no attachment";
  EXPECT_EQ(tembrel::testing::read_file(documents / "Tembrel.log"), "a file the program did not write\n");
}

}  // namespace
}  // namespace tembrel::app::report
