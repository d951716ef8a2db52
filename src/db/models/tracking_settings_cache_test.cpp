#include "db/models/tracking_settings_cache.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tembrel::db::models {
namespace {

const std::string kDefaultsText =
    "{\"screenshot_interval_minutes\":10,\"amount_of_screenshots_per_interval\":3,\"idle_timeout_seconds\":300,"
    "\"app_tracking_enabled\":true,\"screenshots_enabled\":true,\"idle_detection_enabled\":true,"
    "\"keep_idle_mode\":\"PROMPT\",\"full_url_tracking_enabled\":false,\"require_notes\":false,"
    "\"location_tracking_enabled\":false,\"break_duration_secs\":3600,\"policy\":{\"canTrackTime\":true,"
    "\"dailyLimitHours\":null,\"weeklyLimitHours\":null,\"disabledTrackingDays\":[],\"dailyLimitDays\":[],"
    "\"weekStartsOn\":1,\"allowedApps\":\"ALL\"}}";

TEST(TrackingSettingsText, DefaultsAreStoredExactly) {
  EXPECT_EQ(*tracking_settings_to_json(default_tracking_settings()), kDefaultsText);
}

TEST(TrackingSettingsText, HourLimitsAndWords) {
  struct Case {
    std::optional<double> hours;
    std::string stored;
  };
  const std::vector<Case> cases = {
      {8.0, "8.0"}, {7.5, "7.5"}, {0.25, "0.25"}, {std::nullopt, "null"},
      {NAN, "null"}, {INFINITY, "null"}, {-2.0, "-2.0"},
  };
  for (const auto& c : cases) {
    auto s = default_tracking_settings();
    s.policy.dailyLimitHours = c.hours;
    s.keep_idle_mode = KeepIdleMode::NEVER;
    s.policy.allowedApps = AllowedApps::MOBILE_ONLY;
    s.policy.disabledTrackingDays = {"SUNDAY", "a\"b"};
    auto text = *tracking_settings_to_json(s);
    EXPECT_NE(text.find("\"dailyLimitHours\":" + c.stored + ","), std::string::npos) << text;
    EXPECT_NE(text.find("\"keep_idle_mode\":\"NEVER\""), std::string::npos);
    EXPECT_NE(text.find("\"allowedApps\":\"MOBILE_ONLY\""), std::string::npos);
    EXPECT_NE(text.find("\"disabledTrackingDays\":[\"SUNDAY\",\"a\\\"b\"]"), std::string::npos);
    if (c.hours && std::isfinite(*c.hours)) {
      auto back = tracking_settings_from_json(text);
      ASSERT_TRUE(back);
      EXPECT_EQ(*back, s);
    }
  }
}

TEST(TrackingSettingsText, ReaderRules) {
  auto defaults = default_tracking_settings();
  struct Case {
    std::string name;
    std::string text;
    bool readable;
    std::function<void(TrackingSettings&)> expect = [](TrackingSettings&) {};
  };
  const std::vector<Case> cases = {
      {"empty object", "{}", true},
      {"whitespace around", " \n{ } \t", true},
      {"no policy", "{\"idle_timeout_seconds\": 600}", true, [](TrackingSettings& s) { s.idle_timeout_seconds = 600; }},
      {"other order and extra keys", "{\"policy\": {\"x\": [1], \"weekStartsOn\": 0}, \"extra\": {}, \"require_notes\": true}", true,
       [](TrackingSettings& s) {
         s.policy.weekStartsOn = 0;
         s.require_notes = true;
       }},
      {"repeated skipped key", "{\"x\": 1, \"policy\": {\"x\": 1}}", true},
      {"allowedApps other word", "{\"policy\": {\"allowedApps\": \"anything\"}}", true},
      {"allowedApps desktop", "{\"policy\": {\"allowedApps\": \"DESKTOP_ONLY\"}}", true,
       [](TrackingSettings& s) { s.policy.allowedApps = AllowedApps::DESKTOP_ONLY; }},
      {"hours any number", "{\"policy\": {\"dailyLimitHours\": 8, \"weeklyLimitHours\": -1e1}}", true,
       [](TrackingSettings& s) {
         s.policy.dailyLimitHours = 8.0;
         s.policy.weeklyLimitHours = -10.0;
       }},
      {"empty text", "", false},
      {"not an object", "[]", false},
      {"trailing text", "{} {}", false},
      {"own key twice", "{\"require_notes\": true, \"require_notes\": true}", false},
      {"policy key twice", "{\"policy\": {\"canTrackTime\": true, \"canTrackTime\": false}}", false},
      {"policy null", "{\"policy\": null}", false},
      {"bool as number", "{\"screenshots_enabled\": 1}", false},
      {"unsigned as float", "{\"idle_timeout_seconds\": 10.0}", false},
      {"unsigned as exponent", "{\"idle_timeout_seconds\": 1e3}", false},
      {"unsigned negative", "{\"break_duration_secs\": -1}", false},
      {"unsigned too wide", "{\"break_duration_secs\": 18446744073709551616}", false},
      {"weekStartsOn 256", "{\"policy\": {\"weekStartsOn\": 256}}", false},
      {"keep_idle_mode lower case", "{\"keep_idle_mode\": \"prompt\"}", false},
      {"days not strings", "{\"policy\": {\"dailyLimitDays\": [1]}}", false},
      {"hours as string", "{\"policy\": {\"dailyLimitHours\": \"8\"}}", false},
  };
  for (const auto& c : cases) {
    auto r = tracking_settings_from_json(c.text);
    ASSERT_EQ(r.has_value(), c.readable) << c.name;
    if (r) {
      auto want = defaults;
      c.expect(want);
      EXPECT_EQ(*r, want) << c.name;
    }
  }
}

TEST(TrackingSettingsCompare, ChangedFieldsInOrderWithTheirTexts) {
  auto a = default_tracking_settings();
  auto b = a;
  // Fields that are never compared.
  b.screenshot_interval_minutes = 99;
  b.break_duration_secs = 1;
  b.require_notes = true;
  b.policy.weekStartsOn = 0;
  EXPECT_TRUE(compare_tracking_settings(a, b).empty());

  a.policy.dailyLimitHours = 8.0;
  a.policy.disabledTrackingDays = {"MONDAY", "FRIDAY"};
  b.idle_timeout_seconds = 600;
  b.keep_idle_mode = KeepIdleMode::NEVER;
  b.location_tracking_enabled = true;
  b.policy.allowedApps = AllowedApps::DESKTOP_ONLY;
  b.policy.weeklyLimitHours = 2.5e-5;
  b.policy.disabledTrackingDays = {"FRIDAY", "MONDAY"};
  b.policy.dailyLimitDays = {"a\"b"};
  EXPECT_EQ(compare_tracking_settings(a, b),
            (std::vector<SettingChange>{
                {"idle_timeout_seconds", "300", "600"},
                {"keep_idle_mode", "Prompt", "Never"},
                {"location_tracking_enabled", "false", "true"},
                {"allowed_apps", "All", "DesktopOnly"},
                {"daily_limit_hours", "Some(8.0)", "None"},
                {"weekly_limit_hours", "None", "Some(2.5e-5)"},
                {"disabled_tracking_days", "[\"MONDAY\", \"FRIDAY\"]", "[\"FRIDAY\", \"MONDAY\"]"},
                {"daily_limit_days", "[]", "[\"a\\\"b\"]"},
            }));
}

TEST(PolicyLoosened, Rules) {
  using Edit = std::function<void(TrackingPolicy&)>;
  struct Case {
    std::string name;
    Edit old_edit, new_edit;
    bool looser;
  };
  auto none = [](TrackingPolicy&) {};
  const std::vector<Case> cases = {
      {"nothing changed", none, none, false},
      {"a disabled day dropped", [](auto& p) { p.disabledTrackingDays = {"MONDAY", "FRIDAY"}; },
       [](auto& p) { p.disabledTrackingDays = {"FRIDAY"}; }, true},
      {"all disabled days dropped", [](auto& p) { p.disabledTrackingDays = {"MONDAY"}; }, none, true},
      {"disabled days reordered", [](auto& p) { p.disabledTrackingDays = {"MONDAY", "FRIDAY"}; },
       [](auto& p) { p.disabledTrackingDays = {"FRIDAY", "MONDAY"}; }, false},
      {"a disabled day added", none, [](auto& p) { p.disabledTrackingDays = {"MONDAY"}; }, false},
      {"tracking allowed again", [](auto& p) { p.canTrackTime = false; }, none, true},
      {"tracking refused", none, [](auto& p) { p.canTrackTime = false; }, false},
      {"mobile only to desktop only", [](auto& p) { p.allowedApps = AllowedApps::MOBILE_ONLY; },
       [](auto& p) { p.allowedApps = AllowedApps::DESKTOP_ONLY; }, true},
      {"desktop only to mobile only", [](auto& p) { p.allowedApps = AllowedApps::DESKTOP_ONLY; },
       [](auto& p) { p.allowedApps = AllowedApps::MOBILE_ONLY; }, false},
      {"desktop only to all", [](auto& p) { p.allowedApps = AllowedApps::DESKTOP_ONLY; }, none, false},
      {"daily limit removed", [](auto& p) { p.dailyLimitHours = 8.0; }, none, true},
      {"daily limit raised", [](auto& p) { p.dailyLimitHours = 8.0; }, [](auto& p) { p.dailyLimitHours = 8.5; }, true},
      {"daily limit lowered", [](auto& p) { p.dailyLimitHours = 8.0; }, [](auto& p) { p.dailyLimitHours = 6.0; }, false},
      {"daily limit equal", [](auto& p) { p.dailyLimitHours = 8.0; }, [](auto& p) { p.dailyLimitHours = 8.0; }, false},
      {"daily limit set", none, [](auto& p) { p.dailyLimitHours = 8.0; }, false},
      {"weekly limit removed", [](auto& p) { p.weeklyLimitHours = 40.0; }, none, true},
      {"weekly limit raised", [](auto& p) { p.weeklyLimitHours = 40.0; }, [](auto& p) { p.weeklyLimitHours = 41.0; }, true},
      {"limit days changed", none, [](auto& p) { p.dailyLimitDays = {"MONDAY"}; }, false},
      {"week start changed", none, [](auto& p) { p.weekStartsOn = 0; }, false},
  };
  for (const auto& c : cases) {
    TrackingPolicy o, n;
    c.old_edit(o);
    c.new_edit(n);
    EXPECT_EQ(policy_loosened(o, n), c.looser) << c.name;
  }
}

}  // namespace
}  // namespace tembrel::db::models
