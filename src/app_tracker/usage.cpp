#include "app_tracker/usage.hpp"

#include <vector>

#include "app_tracker/log_targets.hpp"
#include "db/models/app_usage.hpp"
#include "util/log.hpp"

namespace tembrel::app_tracker {

std::size_t UsageKeyHash::operator()(const UsageKey& k) const {
  const std::hash<std::string> h;
  std::size_t seed = h(k.app_name);
  auto mix = [&](std::size_t v) { seed ^= v + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
  mix(h(k.window_title));
  mix(k.url ? h(*k.url) : 0x51ed27);
  mix(k.url ? 1 : 0);
  return seed;
}

bool flush_app_usage(db::Pool& pool, PendingUsage& pending, std::int64_t slot_id) {
  if (pending.empty()) return true;
  log::info(kActorTarget, "[app_tracker] flushing {} entries for slot {}", pending.size(), slot_id);
  std::vector<UsageKey> keys;
  keys.reserve(pending.size());
  for (const auto& [k, _] : pending) keys.push_back(k);
  std::uint32_t failures = 0;
  for (const auto& key : keys) {
    auto it = pending.find(key);
    if (it == pending.end()) continue;
    auto r = db::models::insert_app_usage(
        pool, {slot_id, key.app_name, key.window_title, key.url, it->second.duration_secs, it->second.started_at});
    if (r) {
      log::info(kActorTarget, "[app_tracker] inserted '{}' {}s", key.app_name, it->second.duration_secs);
      pending.erase(it);
    } else {
      ++failures;
      log::warn(kActorTarget, "[app_tracker] insert failed for '{}', will retry: {}", key.app_name, r.error().text());
    }
  }
  if (failures != 0) log::warn(kActorTarget, "[app_tracker] {} entries failed to insert, keeping for next flush", failures);
  log::info(kActorTarget, "[app_tracker] flush done for slot {}", slot_id);
  return failures == 0;
}

}  // namespace tembrel::app_tracker
