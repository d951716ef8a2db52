#include "sync/completion.hpp"

#include "sync/batch.hpp"
#include "sync/settlement.hpp"
#include "util/log.hpp"
#include "util/runtime/runtime.hpp"
#include "util/time_text.hpp"

namespace tembrel::sync {

using util::runtime::run_blocking;

namespace {


struct Reset {
  std::string_view sql;
  bool profile_first;  // binding order: (profile, 20) or (20, profile)
  std::string_view what;
  std::string_view failure;
};

// The screenshot reset reaches the pending screenshots of every slot of the profile, as the
// idle-period reset does: attempts are charged only while their slot is synced, so a reset
// limited to pending slots would never find a screenshot to give a new chance to.
constexpr Reset kResets[] = {
    {"UPDATE time_slots SET sync_attempts = 0 WHERE profile_id = ? AND synced = 0 AND sync_attempts >= ?", true,
     "slot(s)", "[sync] failed to reset stuck slot attempts: {}"},
    {"UPDATE screenshots SET sync_attempts = 0 WHERE synced = 0 AND sync_attempts >= ? AND time_slot_id IN (SELECT id "
     "FROM time_slots WHERE profile_id = ?)",
     false, "screenshot(s)", "[sync] failed to reset stuck screenshot attempts: {}"},
    {"UPDATE idle_periods SET sync_attempts = 0 WHERE synced = 0 AND sync_attempts >= ? AND time_slot_id IN (SELECT id "
     "FROM time_slots WHERE profile_id = ?)",
     false, "idle period(s)", "[sync] failed to reset stuck idle period attempts: {}"},
    {"UPDATE notes SET sync_attempts = 0 WHERE synced = 0 AND profile_id = ? AND sync_attempts >= ?", true, "note(s)",
     "[sync] failed to reset stuck note attempts: {}"},
};

}  // namespace

util::runtime::Task<void> complete_sync_cycle(std::shared_ptr<db::Pool> pool, const EmitAll& emit_all,
                                              std::uint64_t synced_count, std::int64_t profile_id,
                                              const util::Clock& clock) {
  co_await run_blocking([&] {
    (void)pool->execute(
        "UPDATE app_usage SET synced = 1\n         WHERE synced = 0 AND trim(app_name) = ''\n           AND time_slot_id "
        "IN (SELECT id FROM time_slots WHERE profile_id = ?)",
        {profile_id});
    if (auto n = pool->execute("UPDATE app_usage SET synced = 1 WHERE synced = 0 AND time_slot_id IN (SELECT id FROM "
                               "time_slots WHERE synced = 1 AND profile_id = ?)",
                               {profile_id});
        !n) {
      log::warn(kLogTarget, "[sync] orphan app_usage cleanup failed: {}", n.error().text());
    } else if (*n > 0) {
      log::info(kLogTarget, "[sync] marked {} orphan app_usage rows as synced", *n);
    }
    if (auto n = delete_stale_recovered_stubs(*pool, profile_id); !n) {
      log::warn(kLogTarget, "[sync] failed to delete stale zero-duration recovered stubs: {}", n.error().text());
    } else if (*n > 0) {
      log::info(kLogTarget, "[sync] deleted {} stale zero-duration recovered stub(s)", *n);
    }
  });
  if (synced_count == 0) co_return;
  if (emit_all) emit_all(kSyncCompleted, util::format_rfc3339_offset(clock.now_utc()));
  co_await run_blocking([&] {
    for (const auto& r : kResets) {
      const std::vector<db::Value> values = r.profile_first ? std::vector<db::Value>{profile_id, MAX_SYNC_ATTEMPTS}
                                                            : std::vector<db::Value>{MAX_SYNC_ATTEMPTS, profile_id};
      auto n = pool->execute(r.sql, values);
      if (!n) {
        log::warn(kLogTarget, fmt::runtime(r.failure), n.error().text());
      } else if (*n > 0) {
        log::info(kLogTarget, "[sync] reset sync_attempts for {} previously-stuck {}", *n, r.what);
      }
    }
  });
}

}  // namespace tembrel::sync
