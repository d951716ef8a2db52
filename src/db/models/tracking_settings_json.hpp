#pragma once
// JSON readers of the tracking settings' parts, shared by the service's settings answer and the
// settings cache (both write the policy with the same member names and the modes with the same
// words). Absent members keep the defaults; a present member of the wrong type, null included,
// makes the record unreadable.
#include <expected>

#include "db/models/tracking_settings.hpp"
#include "util/json.hpp"

namespace tembrel::util::json {

template <>
struct JsonRead<db::models::TrackingPolicy> {
  static std::expected<db::models::TrackingPolicy, JsonError> read(const Json& v);
};

// One of the stored words, exact and case-sensitive.
template <>
struct JsonRead<db::models::KeepIdleMode> {
  static std::expected<db::models::KeepIdleMode, JsonError> read(const Json& v);
};

// Any text: the words the client does not know read as ALL.
template <>
struct JsonRead<db::models::AllowedApps> {
  static std::expected<db::models::AllowedApps, JsonError> read(const Json& v);
};

}  // namespace tembrel::util::json
