#pragma once
// The live tracking settings. Always holds a value (the cached settings, or the defaults);
// readers copy the whole value or one member and never hold the lock across another wait.
#include "db/models/tracking_settings.hpp"
#include "util/runtime/cells.hpp"

namespace tembrel::db::models {

struct RuntimeSettings : util::runtime::SharedCell<TrackingSettings> {
  RuntimeSettings() = default;
  explicit RuntimeSettings(TrackingSettings initial) : SharedCell(std::move(initial)) {}
};

}  // namespace tembrel::db::models
