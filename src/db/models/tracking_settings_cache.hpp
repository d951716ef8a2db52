#pragma once
// The last effective tracking settings per profile and organisation.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "db/error.hpp"
#include "db/held_release.hpp"
#include "db/models/tracking_settings.hpp"
#include "db/pool.hpp"
#include "util/clock.hpp"

namespace tembrel::db::models {

inline constexpr std::string_view kCacheLogTarget = "tembrel_lib::db::models::tracking_settings_cache";

// The stored text: compact JSON, every key present, in declaration order.
std::expected<std::string, std::string> tracking_settings_to_json(const TrackingSettings& s);
// The reader's rules; nothing when the text is unreadable.
std::optional<TrackingSettings> tracking_settings_from_json(std::string_view text);

std::expected<std::optional<TrackingSettings>, Error> load_cached_tracking_settings(Pool& pool, std::int64_t user_id,
                                                                                    std::string_view org_id);
// `while_tracking`: whether the timer was running, as the audit lines of changed fields say. A
// looser policy takes the profile out of `held` (its held slots are offered again).
std::expected<void, Error> save_tracking_settings_cache(Pool& pool, HeldReleases& held, std::int64_t user_id,
                                                        std::string_view org_id,
                                                        const TrackingSettings& settings,
                                                        const util::Clock& clock, bool while_tracking);

bool policy_loosened(const TrackingPolicy& old_policy, const TrackingPolicy& new_policy);

// One changed field: its name and the old and new value texts.
struct SettingChange {
  std::string name;
  std::string old_text;
  std::string new_text;
  bool operator==(const SettingChange&) const = default;
};
std::vector<SettingChange> compare_tracking_settings(const TrackingSettings& old_s, const TrackingSettings& new_s);

// "SETTINGS_CHANGED {} {} -> {} while_tracking={}" to the "audit" target.
void audit_settings_changed(std::string_view name, std::string_view old_text, std::string_view new_text,
                            bool while_tracking);

}  // namespace tembrel::db::models
