#include "db/models/tracking_settings_json.hpp"

#include <array>

#include "util/json_record.hpp"

namespace tembrel::util::json {

std::expected<db::models::TrackingPolicy, JsonError> JsonRead<db::models::TrackingPolicy>::read(const Json& v) {
  db::models::TrackingPolicy p;
  RecordReader r(v, "struct TrackingPolicy");
  r.or_default("canTrackTime", p.canTrackTime)
      .or_default("dailyLimitHours", p.dailyLimitHours)
      .or_default("weeklyLimitHours", p.weeklyLimitHours)
      .or_default("disabledTrackingDays", p.disabledTrackingDays)
      .or_default("dailyLimitDays", p.dailyLimitDays)
      .or_default("weekStartsOn", p.weekStartsOn)
      .or_default("allowedApps", p.allowedApps);
  return r.finish(std::move(p));
}

std::expected<db::models::AllowedApps, JsonError> JsonRead<db::models::AllowedApps>::read(const Json& v) {
  auto word = read_string(v);
  if (!word) return std::unexpected(std::move(word).error());
  return db::models::allowed_apps_from_word(*word);
}

std::expected<db::models::KeepIdleMode, JsonError> JsonRead<db::models::KeepIdleMode>::read(const Json& v) {
  using db::models::KeepIdleMode;
  constexpr std::array<KeepIdleMode, 3> kModes{KeepIdleMode::PROMPT, KeepIdleMode::ALWAYS, KeepIdleMode::NEVER};
  std::array<std::string_view, kModes.size()> words;
  for (std::size_t i = 0; i < kModes.size(); ++i) words[i] = db::models::stored_word(kModes[i]);
  auto i = read_variant(v, words, "enum KeepIdleMode");
  if (!i) return std::unexpected(std::move(i).error());
  return kModes[*i];
}

}  // namespace tembrel::util::json
