#include "policy/policy.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tembrel::policy {
namespace {

using db::models::AllowedApps;
using db::models::TrackingPolicy;
constexpr unsigned MON = 0, TUE = 1, SUN = 6;

TEST(PolicyEvaluate, RulesInOrder) {
  auto with = [](auto f) {
    TrackingPolicy p;
    f(p);
    return p;
  };
  struct Case {
    const char* name;
    TrackingPolicy policy;
    unsigned weekday;
    std::int64_t day, week;
    std::optional<PolicyRefusalCode> want;
  };
  const Case cases[] = {
      {"defaults allow", {}, MON, 1'000'000, 1'000'000, std::nullopt},
      {"cannot track", with([](auto& p) { p.canTrackTime = false; }), MON, 0, 0, PolicyRefusalCode::NOT_ALLOWED},
      {"first rule wins", with([](auto& p) { p.canTrackTime = false; p.disabledTrackingDays = {"MONDAY"}; }), MON, 0, 0,
       PolicyRefusalCode::NOT_ALLOWED},
      {"mobile only", with([](auto& p) { p.allowedApps = AllowedApps::MOBILE_ONLY; }), MON, 0, 0,
       PolicyRefusalCode::DESKTOP_NOT_ALLOWED},
      {"desktop only allows", with([](auto& p) { p.allowedApps = AllowedApps::DESKTOP_ONLY; }), MON, 0, 0, std::nullopt},
      {"locked day", with([](auto& p) { p.disabledTrackingDays = {"SUNDAY"}; }), SUN, 0, 0,
       PolicyRefusalCode::WEEKDAY_LOCKED},
      {"lower case never locks", with([](auto& p) { p.disabledTrackingDays = {"sunday", "Sunday", "SUNDAY "}; }), SUN, 0,
       0, std::nullopt},
      {"daily at limit", with([](auto& p) { p.dailyLimitHours = 8.0; }), MON, 28'800, 0,
       PolicyRefusalCode::DAILY_LIMIT_REACHED},
      {"daily below limit", with([](auto& p) { p.dailyLimitHours = 8.0; }), MON, 28'799, 0, std::nullopt},
      {"daily limit on its day", with([](auto& p) { p.dailyLimitHours = 1.0; p.dailyLimitDays = {"MONDAY"}; }), MON,
       3600, 0, PolicyRefusalCode::DAILY_LIMIT_REACHED},
      {"daily limit other day", with([](auto& p) { p.dailyLimitHours = 1.0; p.dailyLimitDays = {"MONDAY"}; }), TUE,
       3600, 0, std::nullopt},
      {"weekly still applies on other day",
       with([](auto& p) { p.dailyLimitHours = 1.0; p.dailyLimitDays = {"MONDAY"}; p.weeklyLimitHours = 2.0; }), TUE,
       3600, 7200, PolicyRefusalCode::WEEKLY_LIMIT_REACHED},
      {"zero daily limit", with([](auto& p) { p.dailyLimitHours = 0.0; }), MON, 0, 0,
       PolicyRefusalCode::DAILY_LIMIT_REACHED},
      {"negative zero daily limit", with([](auto& p) { p.dailyLimitHours = -0.0; }), MON, 0, 0,
       PolicyRefusalCode::DAILY_LIMIT_REACHED},
      {"nan weekly ignored", with([](auto& p) { p.weeklyLimitHours = std::nan(""); }), MON, 0, 1'000'000, std::nullopt},
      {"infinite weekly ignored", with([](auto& p) { p.weeklyLimitHours = INFINITY; }), MON, 0, 1'000'000, std::nullopt},
      {"negative weekly ignored", with([](auto& p) { p.weeklyLimitHours = -1.0; }), MON, 0, 1'000'000, std::nullopt},
      {"huge weekly never reached", with([](auto& p) { p.weeklyLimitHours = 1e300; }), MON, 0,
       std::numeric_limits<std::int64_t>::max() - 1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(evaluate(c.policy, c.weekday, c.day, c.week), c.want);
  }
}

TEST(PolicyEvaluate, LimitSeconds) {
  EXPECT_EQ(limit_secs(7.9999), 28'800);
  EXPECT_EQ(limit_secs(0.0001), 0);
  EXPECT_EQ(limit_secs(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(limit_secs(0.5 / 3600), 1);  // half a second rounds away from zero
  EXPECT_EQ(limit_secs(std::nullopt), std::nullopt);
}

TEST(PolicyEvaluate, DefaultPolicyIsRecognised) {
  EXPECT_TRUE(is_default_policy({}));
  TrackingPolicy p;
  p.weekStartsOn = 0;
  EXPECT_FALSE(is_default_policy(p));
}

TEST(PolicyUsage, WeekFirstDate) {
  struct Case {
    const char* today;
    std::uint8_t starts_on;
    const char* want;
  };
  const Case cases[] = {
      {"2024-03-10", 0, "2024-03-10"},  // Sunday, week starts Sunday
      {"2024-03-10", 1, "2024-03-04"},  // Sunday, week starts Monday
      {"2024-03-06", 1, "2024-03-04"},  // Wednesday
      {"2024-03-06", 7, "2024-03-04"},
      {"2024-03-06", 9, "2024-03-04"},
      {"2024-03-06", 255, "2024-03-04"},
      {"2024-03-06", 6, "2024-03-02"},  // Saturday start
      {"2024-01-01", 1, "2024-01-01"},  // a Monday
      {"2024-01-02", 3, "2023-12-27"},  // across the year
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.today);
    EXPECT_EQ(week_first_date(c.today, c.starts_on), c.want);
  }
}

TEST(PolicyNames, CodesAndDays) {
  EXPECT_EQ(code_name(PolicyRefusalCode::WEEKLY_LIMIT_REACHED), "WEEKLY_LIMIT_REACHED");
  EXPECT_EQ(code_log_word(PolicyRefusalCode::DESKTOP_NOT_ALLOWED), "DesktopNotAllowed");
  EXPECT_EQ(day_name(0), "MONDAY");
  EXPECT_EQ(day_name(6), "SUNDAY");
}

}  // namespace
}  // namespace tembrel::policy
