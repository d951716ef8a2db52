#pragma once
// Error reports: the member's description sent to the crash-report service as a message event,
// with a snapshot of the client's configuration and the tail of its newest log files.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "crash/client.hpp"
#include "db/models/runtime_settings.hpp"
#include "db/models/user.hpp"
#include "db/pool.hpp"
#include "db/profile_auth.hpp"
#include "platform/folders.hpp"

namespace tembrel::app::report {

inline constexpr std::size_t REPORT_LOG_TAIL_BYTES = 5'242'880;
inline constexpr std::string_view kDescribeTheError = "Please describe the error.";
// The event's extra "log" when this run writes no log file, followed by the reason.
inline constexpr std::string_view kLogFileMissing = "missing: this run writes no log file, it logs to standard error only: ";

// The last REPORT_LOG_TAIL_BYTES of the two newest "*.log" files of `dir` joined (the older one
// first), named after the newest; none when the folder cannot be listed or nothing was read.
std::optional<crash::Attachment> collect_log_attachment(const std::filesystem::path& dir);

// The event's "config" extra: version, platform, the member's ids (empty texts when signed out)
// and the live tracking settings.
nlohmann::ordered_json config_snapshot(std::string_view version, const std::optional<db::models::User>& user,
                                       const db::models::TrackingSettings& settings);

struct ReportEnv {
  db::Pool* pool = nullptr;
  const db::ProfileAuthStore* store = nullptr;
  db::models::RuntimeSettings* settings = nullptr;
  const platform::Folders* folders = nullptr;
  // Why this run has no log file (see ProcessState): the log folder is then not read at all, and
  // the report says the log is missing.
  std::optional<std::string> log_file_missing;
  std::string version;
  // The crash-report client the event goes to (the program's); none: it goes nowhere.
  std::shared_ptr<crash::Client> client;
};

// Sends the report; the only refusal is an empty description (after trimming white space).
std::expected<void, std::string> cmd_submit_error_report(const ReportEnv& env, std::string_view description);

}  // namespace tembrel::app::report
