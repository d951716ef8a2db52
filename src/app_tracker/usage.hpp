#pragma once
// Pending application usage of the open time slot and its write to the store.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include "db/pool.hpp"

namespace tembrel::app_tracker {

struct UsageKey {
  std::string app_name;
  std::string window_title;
  std::optional<std::string> url;
  bool operator==(const UsageKey&) const = default;
};

struct UsageKeyHash {
  std::size_t operator()(const UsageKey& k) const;
};

struct UsageTally {
  std::string started_at;  // UTC, "+00:00" form
  std::int64_t duration_secs = 0;
};

using PendingUsage = std::unordered_map<UsageKey, UsageTally, UsageKeyHash>;

// Writes one row per entry for `slot_id`, each on its own; what was written leaves the map,
// what failed stays. True when nothing failed (an empty map included).
bool flush_app_usage(db::Pool& pool, PendingUsage& pending, std::int64_t slot_id);

}  // namespace tembrel::app_tracker
