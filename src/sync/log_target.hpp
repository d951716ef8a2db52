#pragma once
#include <cstdint>
#include <string_view>

namespace tembrel::sync {

inline constexpr std::string_view kSyncTarget = "tembrel_lib::sync::actor";
inline constexpr std::string_view kDbTarget = "tembrel_lib::db";

}  // namespace tembrel::sync
