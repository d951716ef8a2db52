#pragma once
// Where in a chunk of tracked work the screenshots fall: the chunk is cut into as many equal
// windows as there are shots, and each shot lands on a random second of its own window.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/models/time_slot.hpp"

namespace tembrel::screenshot {

inline constexpr std::string_view kActorTarget = "tembrel_lib::screenshot::actor";

// The tracked chunk the shots are spread over.
inline constexpr std::uint64_t CHUNK_SECS = db::models::CHUNK_SECS;
inline constexpr std::uint64_t MAX_SHOTS_PER_CHUNK = 10;
inline constexpr std::uint64_t LATEST_OFFSET = 599;

// Seconds from the start of the chunk, strictly ascending, each between 1 and 599.
using Plan = std::vector<std::uint64_t>;

// A uniformly distributed integer in [lo, hi] (lo <= hi < 2^32) from the system's
// cryptographically strong source.
std::uint64_t random_between(std::uint64_t lo, std::uint64_t hi);

// The shots of one chunk. `reason` ("session", "rollover", "settings-change") only names the
// plan in the log lines of an empty one.
Plan plan_chunk(std::uint64_t amount, bool enabled, std::string_view reason);

// "[57, 312, 498]".
std::string format_offsets(const Plan& plan);

}  // namespace tembrel::screenshot
