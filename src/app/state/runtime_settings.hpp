#pragma once
// The live tracking settings. Always holds a value (the cached settings, or the defaults);
// readers copy the whole value or one member and never hold the lock across another wait.
#include "app/state/cells.hpp"
#include "db/models/tracking_settings.hpp"

namespace tembrel::app::state {

struct RuntimeSettings : SharedCell<db::models::TrackingSettings> {
  RuntimeSettings() = default;
  explicit RuntimeSettings(db::models::TrackingSettings initial) : SharedCell(std::move(initial)) {}
};

}  // namespace tembrel::app::state
