#pragma once
// The log targets that more than one file of the application writes under.
#include <string_view>

namespace tembrel::app {

// The program's own: start-up, run, the tray, window events, refreshes, recovery, the watchdog.
inline constexpr std::string_view kProgramTarget = "tembrel_lib";
inline constexpr std::string_view kPrivacyTarget = "tembrel_lib::app::privacy";
inline constexpr std::string_view kNotesTarget = "tembrel_lib::notes::commands";
inline constexpr std::string_view kReportTarget = "tembrel_lib::report::commands";
// A command body that threw: the table's guard and the account commands' tasks.
inline constexpr std::string_view kCommandBodyTarget = "tembrel_lib::commands";

}  // namespace tembrel::app
