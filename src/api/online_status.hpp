#pragma once
// Whether the service answered the last connectivity probe, for whoever asks: the sync engine
// probes and keeps it current, the interface's online-status command reads it.
#include <optional>

#include "util/runtime/cells.hpp"

namespace tembrel::api {

// Whether the service was reachable at the last check; empty until first known.
struct OnlineStatusCache : util::runtime::SharedCell<std::optional<bool>> {};

}  // namespace tembrel::api
