#pragma once
// The organisation's tracking policy: whether the member may track now.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "db/models/tracking_settings.hpp"
#include "db/pool.hpp"

namespace tembrel::policy {

enum class PolicyRefusalCode {
  NOT_ALLOWED = 0,
  DESKTOP_NOT_ALLOWED = 1,
  WEEKDAY_LOCKED = 2,
  DAILY_LIMIT_REACHED = 3,
  WEEKLY_LIMIT_REACHED = 4,
};

// "NOT_ALLOWED", ...: the form of refusals, audit records and events.
std::string_view code_name(PolicyRefusalCode code);
// "NotAllowed", ...: the form of the timer's log line.
std::string_view code_log_word(PolicyRefusalCode code);

// "MONDAY" .. "SUNDAY", Monday 0.
std::string_view day_name(unsigned weekday_monday0);

// Hours as whole seconds (halves away from zero, clamped); none for NaN, infinities and negatives.
std::optional<std::int64_t> limit_secs(std::optional<double> hours);

bool is_default_policy(const db::models::TrackingPolicy& policy);

// The first rule the policy fails, or none when tracking is allowed.
std::optional<PolicyRefusalCode> evaluate(const db::models::TrackingPolicy& policy, unsigned weekday_monday0,
                                          std::int64_t day_secs, std::int64_t week_secs);

struct Usage {
  std::int64_t day_secs = 0;
  std::int64_t week_secs = 0;
  bool operator==(const Usage&) const = default;
};

// The first local date of the week that holds `today` ("%Y-%m-%d" text in, text out).
std::string week_first_date(const std::string& today, std::uint8_t week_starts_on);

// Day and week tracked seconds of the profile; a failed query counts 0.
Usage usage(db::Pool& pool, std::int64_t profile_id, const std::string& today, std::uint8_t week_starts_on);

}  // namespace tembrel::policy
