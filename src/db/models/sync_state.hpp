#pragma once
// The upload state of local rows (their `synced` column) and the attempt limit of uploads.
// Time slots use every state; screenshots Pending, Synced and Discarded; the other tables
// Pending and Synced.
#include <cstdint>
#include <utility>

namespace tembrel::db::models {

enum class SyncState : std::int64_t { Pending = 0, Synced = 1, Stub = 2, Discarded = 3, Held = 4 };

// The same values as they are bound to statements.
inline constexpr std::int64_t SYNC_STATE_PENDING = std::to_underlying(SyncState::Pending);
inline constexpr std::int64_t SYNC_STATE_SYNCED = std::to_underlying(SyncState::Synced);
inline constexpr std::int64_t SYNC_STATE_STUB = std::to_underlying(SyncState::Stub);
inline constexpr std::int64_t SYNC_STATE_DISCARDED = std::to_underlying(SyncState::Discarded);
inline constexpr std::int64_t SYNC_STATE_HELD = std::to_underlying(SyncState::Held);

// Rows with this many failed uploads or more are left out of uploads.
inline constexpr std::int64_t MAX_SYNC_ATTEMPTS = 20;

}  // namespace tembrel::db::models
