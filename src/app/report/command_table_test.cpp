// The error-report commands as a page calls them, through the program's command table.
#include <gtest/gtest.h>

#include "app/testing/program_commands.hpp"
#include "db/models/runtime_settings.hpp"
#include "util/log.hpp"

namespace tembrel::app::report {
namespace {

using shell::JsonValue;

class ReportCommands : public ::testing::Test, public testing::ProgramCommands {};

TEST_F(ReportCommands, EachNameReachesItsBody) {
  f.pool();
  f.app().manage(std::make_shared<db::models::RuntimeSettings>());
  log::LogCapture logs;
  auto refused = call("cmd_submit_error_report", {{"description", "  "}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "Please describe the error.");

  // No crash-report client runs here: the report goes nowhere and the member is still answered.
  auto sent = call("cmd_submit_error_report", {{"description", "It froze"}});
  EXPECT_TRUE(sent.ok) << sent.value.dump();
  EXPECT_TRUE(sent.value.is_null());
  EXPECT_TRUE(logs.contains("[report] user error report submitted (len=8, log_attached=false)"));

  auto opened = call("cmd_open_report_window", JsonValue::object());
  EXPECT_TRUE(opened.ok) << opened.value.dump();
  EXPECT_TRUE(f.backend().window("report"));
  f.backend().clear_calls();
  logs.clear();
  EXPECT_TRUE(call("cmd_open_report_window", JsonValue::object()).ok);
  EXPECT_FALSE(logs.contains("[window] creating 'report' webview"));
}

}  // namespace
}  // namespace tembrel::app::report
