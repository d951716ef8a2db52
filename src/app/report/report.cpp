#include "app/report/report.hpp"

#include <algorithm>
#include <fstream>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/log_targets.hpp"
#include "sync/cycle.hpp"
#include "util/log.hpp"
#include "util/unicode.hpp"

namespace tembrel::app::report {
namespace {

#if defined(__x86_64__)
constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#elif defined(__i386__)
constexpr std::string_view kArch = "x86";
#else
constexpr std::string_view kArch = "unknown";
#endif

struct LogFile {
  std::filesystem::path path;
  std::filesystem::file_time_type written;
};

// The last `limit` bytes of a file (all of it when shorter); empty when it cannot be read.
std::string read_tail(const std::filesystem::path& path, std::size_t limit) {
  if (limit == 0) return {};
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  const std::streamoff size = in.tellg();
  if (size <= 0) return {};
  const auto take = static_cast<std::streamoff>(std::min<std::uint64_t>(static_cast<std::uint64_t>(size), limit));
  in.seekg(size - take);
  std::string bytes(static_cast<std::size_t>(take), '\0');
  in.read(bytes.data(), take);
  bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return bytes;
}

}  // namespace

std::optional<crash::Attachment> collect_log_attachment(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  std::vector<LogFile> logs;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const auto& entry = *it;
    // The extension is compared exactly: "X.LOG" and "x.log.old" are no log files, and a name
    // whose only dot leads it has no extension at all.
    if (entry.path().filename().extension() != ".log") continue;
    std::error_code entry_ec;
    // Only plain files are read: a pipe or a device under that name would never end, and a link
    // would send whatever it points at.
    if (entry.is_symlink(entry_ec) || entry_ec || !entry.is_regular_file(entry_ec) || entry_ec) continue;
    const auto written = entry.last_write_time(entry_ec);
    if (entry_ec) continue;
    logs.push_back({entry.path(), written});
  }
  if (logs.empty()) return std::nullopt;
  std::stable_sort(logs.begin(), logs.end(), [](const LogFile& a, const LogFile& b) { return a.written > b.written; });

  // Only the last REPORT_LOG_TAIL_BYTES of older + newest are kept, so only as much is read:
  // the newest file's tail, then what room is left from the older one's tail.
  std::string newest = read_tail(logs[0].path, REPORT_LOG_TAIL_BYTES);
  std::string bytes;
  if (logs.size() > 1) bytes = read_tail(logs[1].path, REPORT_LOG_TAIL_BYTES - newest.size());
  bytes += newest;
  if (bytes.empty()) return std::nullopt;
  return crash::Attachment{util::to_valid_utf8(logs[0].path.filename().string()), "text/plain", std::move(bytes)};
}

nlohmann::ordered_json config_snapshot(std::string_view version, const std::optional<db::models::User>& user,
                                       const db::models::TrackingSettings& s) {
  nlohmann::ordered_json settings = nlohmann::ordered_json::object();
  settings["idleTimeoutSeconds"] = s.idle_timeout_seconds;
  settings["screenshotsEnabled"] = s.screenshots_enabled;
  settings["amountOfScreenshotsPerInterval"] = s.amount_of_screenshots_per_interval;
  settings["appTrackingEnabled"] = s.app_tracking_enabled;
  settings["idleDetectionEnabled"] = s.idle_detection_enabled;
  settings["keepIdleMode"] = db::models::audit_word(s.keep_idle_mode);
  settings["requireNotes"] = s.require_notes;
  settings["fullUrlTrackingEnabled"] = s.full_url_tracking_enabled;

  nlohmann::ordered_json config = nlohmann::ordered_json::object();
  config["appVersion"] = version;
  config["os"] = std::string(sync::kClientOs) + " " + std::string(kArch);
  config["userRemoteId"] = user ? user->remote_id : std::string();
  config["orgId"] = user && user->org_id ? *user->org_id : std::string();
  config["settings"] = std::move(settings);
  return config;
}

std::expected<void, std::string> cmd_submit_error_report(const ReportEnv& env, std::string_view description) {
  const std::string_view trimmed = util::trim_unicode(description);
  if (trimmed.empty()) return std::unexpected(std::string(kDescribeTheError));

  // A profile that cannot be read leaves the ids empty; the report still goes.
  std::optional<db::models::User> user;
  if (env.pool) {
    if (auto loaded = db::models::load_current_user(*env.pool, *env.store); loaded && *loaded) user = std::move(**loaded);
  }
  const auto settings = env.settings ? env.settings->get() : db::models::TrackingSettings{};

  std::optional<crash::Attachment> log;
  if (env.folders && !env.log_file_missing) {
    if (auto dir = env.folders->app_log_dir()) log = collect_log_attachment(*dir);
  }
  const bool attached = log.has_value();

  // Tag, extra and attachment belong to this one event only.
  if (auto client = env.client) {
    crash::Event event;
    event.level = crash::Level::Info;
    event.message = "User error report: " + std::string(trimmed);
    event.tags["report_type"] = "user_error_report";
    event.extra["config"] = config_snapshot(env.version, user, settings);
    if (env.log_file_missing) event.extra["log"] = fmt::format("{}{}", kLogFileMissing, *env.log_file_missing);
    std::vector<crash::Attachment> attachments;
    if (log) attachments.push_back(std::move(*log));
    client->capture_event(std::move(event), std::move(attachments));
  }
  log::info(kReportTarget, "[report] user error report submitted (len={}, log_attached={})", util::count_scalars(trimmed),
            attached);
  return {};
}

}  // namespace tembrel::app::report
