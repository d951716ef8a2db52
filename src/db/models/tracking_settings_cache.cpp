#include "db/models/tracking_settings_cache.hpp"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "db/models/tracking_settings_json.hpp"
#include "util/json_record.hpp"
#include "util/strict_json.hpp"
#include "util/log.hpp"
#include "util/log_targets.hpp"
#include "util/result.hpp"
#include "util/time_text.hpp"
#include "util/value_format.hpp"

namespace tembrel::db::models {
namespace {

using ojson = nlohmann::ordered_json;

// A JSON number for an hour limit: the shortest round-trip form, a whole number keeping ".0".
ojson hours_json(const std::optional<double>& h) {
  if (!h || !std::isfinite(*h)) return nullptr;
  return *h;
}

}  // namespace

std::expected<std::string, std::string> tracking_settings_to_json(const TrackingSettings& s) {
  ojson policy = ojson::object();
  policy["canTrackTime"] = s.policy.canTrackTime;
  policy["dailyLimitHours"] = hours_json(s.policy.dailyLimitHours);
  policy["weeklyLimitHours"] = hours_json(s.policy.weeklyLimitHours);
  policy["disabledTrackingDays"] = s.policy.disabledTrackingDays;
  policy["dailyLimitDays"] = s.policy.dailyLimitDays;
  policy["weekStartsOn"] = s.policy.weekStartsOn;
  policy["allowedApps"] = std::string(stored_word(s.policy.allowedApps));
  ojson o = ojson::object();
  o["screenshot_interval_minutes"] = s.screenshot_interval_minutes;
  o["amount_of_screenshots_per_interval"] = s.amount_of_screenshots_per_interval;
  o["idle_timeout_seconds"] = s.idle_timeout_seconds;
  o["app_tracking_enabled"] = s.app_tracking_enabled;
  o["screenshots_enabled"] = s.screenshots_enabled;
  o["idle_detection_enabled"] = s.idle_detection_enabled;
  o["keep_idle_mode"] = std::string(stored_word(s.keep_idle_mode));
  o["full_url_tracking_enabled"] = s.full_url_tracking_enabled;
  o["require_notes"] = s.require_notes;
  o["location_tracking_enabled"] = s.location_tracking_enabled;
  o["break_duration_secs"] = s.break_duration_secs;
  o["policy"] = std::move(policy);
  try {
    // Strict: a day name that is not valid UTF-8 is a serialisation failure, not a silent change.
    return o.dump(-1, ' ', false, ojson::error_handler_t::strict);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::optional<TrackingSettings> tracking_settings_from_json(std::string_view text) {
  auto parsed = util::parse_strict_json(text);
  if (!parsed) return std::nullopt;
  TrackingSettings s;
  util::json::RecordReader r(*parsed, "struct TrackingSettings");
  r.or_default("screenshot_interval_minutes", s.screenshot_interval_minutes)
      .or_default("amount_of_screenshots_per_interval", s.amount_of_screenshots_per_interval)
      .or_default("idle_timeout_seconds", s.idle_timeout_seconds)
      .or_default("app_tracking_enabled", s.app_tracking_enabled)
      .or_default("screenshots_enabled", s.screenshots_enabled)
      .or_default("idle_detection_enabled", s.idle_detection_enabled)
      .or_default("keep_idle_mode", s.keep_idle_mode)
      .or_default("full_url_tracking_enabled", s.full_url_tracking_enabled)
      .or_default("require_notes", s.require_notes)
      .or_default("location_tracking_enabled", s.location_tracking_enabled)
      .or_default("break_duration_secs", s.break_duration_secs)
      .or_default("policy", s.policy);
  if (!r.ok()) return std::nullopt;
  return s;
}

std::vector<SettingChange> compare_tracking_settings(const TrackingSettings& a, const TrackingSettings& b) {
  std::vector<SettingChange> out;
  auto add = [&](std::string_view name, std::string o, std::string n) {
    if (o != n) out.push_back({std::string(name), std::move(o), std::move(n)});
  };
  auto num = [](std::uint64_t v) { return std::to_string(v); };
  auto bl = [](bool v) { return std::string(v ? "true" : "false"); };
  add("idle_timeout_seconds", num(a.idle_timeout_seconds), num(b.idle_timeout_seconds));
  add("idle_detection_enabled", bl(a.idle_detection_enabled), bl(b.idle_detection_enabled));
  add("keep_idle_mode", std::string(audit_word(a.keep_idle_mode)), std::string(audit_word(b.keep_idle_mode)));
  add("screenshots_enabled", bl(a.screenshots_enabled), bl(b.screenshots_enabled));
  add("amount_of_screenshots_per_interval", num(a.amount_of_screenshots_per_interval),
      num(b.amount_of_screenshots_per_interval));
  add("app_tracking_enabled", bl(a.app_tracking_enabled), bl(b.app_tracking_enabled));
  add("full_url_tracking_enabled", bl(a.full_url_tracking_enabled), bl(b.full_url_tracking_enabled));
  add("location_tracking_enabled", bl(a.location_tracking_enabled), bl(b.location_tracking_enabled));
  add("can_track_time", bl(a.policy.canTrackTime), bl(b.policy.canTrackTime));
  add("allowed_apps", std::string(audit_word(a.policy.allowedApps)), std::string(audit_word(b.policy.allowedApps)));
  // Hours compare by value, not by their texts.
  if (a.policy.dailyLimitHours != b.policy.dailyLimitHours)
    out.push_back({"daily_limit_hours", util::debug_value(a.policy.dailyLimitHours), util::debug_value(b.policy.dailyLimitHours)});
  if (a.policy.weeklyLimitHours != b.policy.weeklyLimitHours)
    out.push_back({"weekly_limit_hours", util::debug_value(a.policy.weeklyLimitHours), util::debug_value(b.policy.weeklyLimitHours)});
  if (a.policy.disabledTrackingDays != b.policy.disabledTrackingDays)
    out.push_back({"disabled_tracking_days", util::debug_value(a.policy.disabledTrackingDays),
                   util::debug_value(b.policy.disabledTrackingDays)});
  if (a.policy.dailyLimitDays != b.policy.dailyLimitDays)
    out.push_back({"daily_limit_days", util::debug_value(a.policy.dailyLimitDays), util::debug_value(b.policy.dailyLimitDays)});
  return out;
}

bool policy_loosened(const TrackingPolicy& o, const TrackingPolicy& n) {
  for (const auto& day : o.disabledTrackingDays) {
    bool still = false;
    for (const auto& d : n.disabledTrackingDays) still = still || d == day;
    if (!still) return true;
  }
  if (!o.canTrackTime && n.canTrackTime) return true;
  if (o.allowedApps == AllowedApps::MOBILE_ONLY && n.allowedApps != AllowedApps::MOBILE_ONLY) return true;
  auto limit_loosened = [](const std::optional<double>& a, const std::optional<double>& b) {
    return a && (!b || *b > *a);
  };
  return limit_loosened(o.dailyLimitHours, n.dailyLimitHours) || limit_loosened(o.weeklyLimitHours, n.weeklyLimitHours);
}

void audit_settings_changed(std::string_view name, std::string_view old_text, std::string_view new_text,
                            bool while_tracking) {
  log::info(log::kAuditTarget, "SETTINGS_CHANGED {} {} -> {} while_tracking={}", name, old_text, new_text, while_tracking ? 1 : 0);
}

std::expected<std::optional<TrackingSettings>, Error> load_cached_tracking_settings(Pool& pool, std::int64_t user_id,
                                                                                    std::string_view org_id) {
  auto row = TEMBREL_TRY(pool.fetch_row(
      "SELECT settings_json FROM tracking_settings_cache WHERE user_id = ? AND org_id = ?", {user_id, std::string(org_id)}));
  if (!row) return std::optional<TrackingSettings>{};
  auto text = TEMBREL_TRY(row->lenient_opt_text("settings_json"));
  if (!text) return std::optional<TrackingSettings>{};
  return tracking_settings_from_json(*text);
}

std::expected<void, Error> save_tracking_settings_cache(Pool& pool, HeldReleases& held, std::int64_t user_id,
                                                        std::string_view org_id, const TrackingSettings& settings,
                                                        const util::Clock& clock, bool while_tracking) {
  auto cached = load_cached_tracking_settings(pool, user_id, org_id);
  if (cached && *cached) {
    for (const auto& c : compare_tracking_settings(**cached, settings))
      audit_settings_changed(c.name, c.old_text, c.new_text, while_tracking);
    if (policy_loosened((*cached)->policy, settings.policy)) {
      log::info(kCacheLogTarget, "[settings] policy loosened — held slots will be offered again");
      held.forget(user_id);
    }
  }
  auto text = tracking_settings_to_json(settings);
  if (!text) return std::unexpected(Error::other("serialize settings cache: " + text.error()));
  std::string fetched_at = util::format_rfc3339_offset(clock.now_utc());
  TEMBREL_TRY_VOID(pool.execute(
      "INSERT INTO tracking_settings_cache (user_id, org_id, settings_json, fetched_at)\n"
      "             VALUES (?, ?, ?, ?)\n"
      "             ON CONFLICT(user_id, org_id) DO UPDATE SET\n"
      "                 settings_json = excluded.settings_json,\n"
      "                 fetched_at = excluded.fetched_at",
      {user_id, std::string(org_id), *text, fetched_at}));
  return {};
}

}  // namespace tembrel::db::models
