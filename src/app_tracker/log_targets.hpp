#pragma once
#include <string_view>

namespace tembrel::app_tracker {

// The application tracker's: its loop and the usage rows it flushes.
inline constexpr std::string_view kActorTarget = "tembrel_lib::app_tracker::actor";

}  // namespace tembrel::app_tracker
