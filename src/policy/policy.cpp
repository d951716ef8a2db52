#include "policy/policy.hpp"

#include <date/date.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "db/models/time_slot.hpp"
#include "util/time_text.hpp"

namespace tembrel::policy {

std::string_view code_name(PolicyRefusalCode code) {
  switch (code) {
    case PolicyRefusalCode::NOT_ALLOWED: return "NOT_ALLOWED";
    case PolicyRefusalCode::DESKTOP_NOT_ALLOWED: return "DESKTOP_NOT_ALLOWED";
    case PolicyRefusalCode::WEEKDAY_LOCKED: return "WEEKDAY_LOCKED";
    case PolicyRefusalCode::DAILY_LIMIT_REACHED: return "DAILY_LIMIT_REACHED";
    case PolicyRefusalCode::WEEKLY_LIMIT_REACHED: return "WEEKLY_LIMIT_REACHED";
  }
  return "NOT_ALLOWED";
}

std::string_view code_log_word(PolicyRefusalCode code) {
  switch (code) {
    case PolicyRefusalCode::NOT_ALLOWED: return "NotAllowed";
    case PolicyRefusalCode::DESKTOP_NOT_ALLOWED: return "DesktopNotAllowed";
    case PolicyRefusalCode::WEEKDAY_LOCKED: return "WeekdayLocked";
    case PolicyRefusalCode::DAILY_LIMIT_REACHED: return "DailyLimitReached";
    case PolicyRefusalCode::WEEKLY_LIMIT_REACHED: return "WeeklyLimitReached";
  }
  return "NotAllowed";
}

std::string_view day_name(unsigned weekday_monday0) {
  static constexpr std::string_view kNames[] = {"MONDAY", "TUESDAY",  "WEDNESDAY", "THURSDAY",
                                                "FRIDAY", "SATURDAY", "SUNDAY"};
  return kNames[weekday_monday0 % 7];
}

std::optional<std::int64_t> limit_secs(std::optional<double> hours) {
  if (!hours || !std::isfinite(*hours) || *hours < 0) return std::nullopt;
  const double secs = std::round(*hours * 3600.0);  // halves away from zero
  // 2^63 as a double; anything at or above it does not fit.
  if (secs >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(secs);
}

bool is_default_policy(const db::models::TrackingPolicy& policy) { return policy == db::models::TrackingPolicy{}; }

namespace {
bool names_day(const std::vector<std::string>& days, std::string_view name) {
  return std::find(days.begin(), days.end(), name) != days.end();
}
}  // namespace

std::optional<PolicyRefusalCode> evaluate(const db::models::TrackingPolicy& policy, unsigned weekday_monday0,
                                          std::int64_t day_secs, std::int64_t week_secs) {
  if (!policy.canTrackTime) return PolicyRefusalCode::NOT_ALLOWED;
  if (policy.allowedApps == db::models::AllowedApps::MOBILE_ONLY) return PolicyRefusalCode::DESKTOP_NOT_ALLOWED;
  const auto name = day_name(weekday_monday0);
  if (names_day(policy.disabledTrackingDays, name)) return PolicyRefusalCode::WEEKDAY_LOCKED;
  if (auto limit = limit_secs(policy.dailyLimitHours)) {
    const bool applies = policy.dailyLimitDays.empty() || names_day(policy.dailyLimitDays, name);
    if (applies && day_secs >= *limit) return PolicyRefusalCode::DAILY_LIMIT_REACHED;
  }
  if (auto limit = limit_secs(policy.weeklyLimitHours)) {
    if (week_secs >= *limit) return PolicyRefusalCode::WEEKLY_LIMIT_REACHED;
  }
  return std::nullopt;
}

std::string week_first_date(const std::string& today, std::uint8_t week_starts_on) {
  auto ymd = util::parse_date(today);
  if (!ymd) return today;
  const date::sys_days day{*ymd};
  const int from_sunday = static_cast<int>(date::weekday{day}.c_encoding());
  const int first = week_starts_on < 7 ? week_starts_on : 1;
  int back = from_sunday - first;
  if (back < 0) back += 7;
  return util::format_date(day - date::days{back});
}

Usage usage(db::Pool& pool, std::int64_t profile_id, const std::string& today, std::uint8_t week_starts_on) {
  Usage u;
  u.day_secs = db::models::tracked_secs_between(pool, today, today, profile_id);
  u.week_secs = db::models::tracked_secs_between(pool, week_first_date(today, week_starts_on), today, profile_id);
  return u;
}

}  // namespace tembrel::policy
