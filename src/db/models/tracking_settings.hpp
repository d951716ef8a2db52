#pragma once
// The organisation's tracking settings as the client keeps them: the record, its policy, and the
// defaults that fill whatever the service or the cache leaves out.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tembrel::db::models {

enum class KeepIdleMode { PROMPT, ALWAYS, NEVER };
enum class AllowedApps { DESKTOP_ONLY, MOBILE_ONLY, ALL };

// Stored words ("PROMPT", "DESKTOP_ONLY") and the words of audit records ("Prompt", "DesktopOnly").
std::string_view stored_word(KeepIdleMode m);
std::string_view stored_word(AllowedApps a);
std::string_view audit_word(KeepIdleMode m);
std::string_view audit_word(AllowedApps a);
// "DESKTOP_ONLY" and "MOBILE_ONLY" are themselves; every other word reads as ALL.
AllowedApps allowed_apps_from_word(std::string_view w);

struct TrackingPolicy {
  bool canTrackTime = true;
  std::optional<double> dailyLimitHours;
  std::optional<double> weeklyLimitHours;
  std::vector<std::string> disabledTrackingDays;
  std::vector<std::string> dailyLimitDays;
  std::uint8_t weekStartsOn = 1;
  AllowedApps allowedApps = AllowedApps::ALL;

  bool operator==(const TrackingPolicy&) const = default;
};

struct TrackingSettings {
  std::uint64_t screenshot_interval_minutes = 10;
  std::uint64_t amount_of_screenshots_per_interval = 3;
  std::uint64_t idle_timeout_seconds = 300;
  bool app_tracking_enabled = true;
  bool screenshots_enabled = true;
  bool idle_detection_enabled = true;
  KeepIdleMode keep_idle_mode = KeepIdleMode::PROMPT;
  bool full_url_tracking_enabled = false;
  bool require_notes = false;
  bool location_tracking_enabled = false;
  std::uint64_t break_duration_secs = 3600;
  TrackingPolicy policy;

  bool operator==(const TrackingSettings&) const = default;
};

TrackingSettings default_tracking_settings();

}  // namespace tembrel::db::models
