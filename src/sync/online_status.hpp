#pragma once
// What the sync engine last learnt of the service's reachability, for whoever asks.
#include <optional>

#include "util/runtime/cells.hpp"

namespace tembrel::sync {

// Whether the service was reachable at the last check; empty until first known.
struct OnlineStatusCache : util::runtime::SharedCell<std::optional<bool>> {};

}  // namespace tembrel::sync
