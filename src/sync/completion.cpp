#include "sync/completion.hpp"

#include "db/models/app_usage.hpp"
#include "db/models/idle_period.hpp"
#include "db/models/note.hpp"
#include "db/models/screenshot.hpp"
#include "db/models/time_slot_sync.hpp"
#include "shell/events.hpp"
#include "sync/batch.hpp"
#include "sync/settlement.hpp"
#include "util/log.hpp"
#include "util/runtime/runtime.hpp"
#include "util/time_text.hpp"

namespace tembrel::sync {

using util::runtime::run_blocking;

namespace {

struct Reset {
  std::expected<std::int64_t, db::Error> (*run)(db::Pool&, std::int64_t profile_id);
  std::string_view what;
  std::string_view failure;
};

// The screenshot reset reaches the pending screenshots of every slot of the profile, as the
// idle-period reset does: attempts are charged only while their slot is synced, so a reset
// limited to pending slots would never find a screenshot to give a new chance to.
constexpr Reset kResets[] = {
    {db::models::reset_stuck_slot_attempts, "slot(s)", "[sync] failed to reset stuck slot attempts: {}"},
    {db::models::reset_stuck_screenshot_attempts, "screenshot(s)", "[sync] failed to reset stuck screenshot attempts: {}"},
    {db::models::reset_stuck_idle_period_attempts, "idle period(s)",
     "[sync] failed to reset stuck idle period attempts: {}"},
    {db::models::reset_stuck_note_attempts, "note(s)", "[sync] failed to reset stuck note attempts: {}"},
};

}  // namespace

util::runtime::Task<void> complete_sync_cycle(std::shared_ptr<db::Pool> pool, const EmitAll& emit_all,
                                              std::uint64_t synced_count, std::int64_t profile_id,
                                              const util::Clock& clock) {
  co_await run_blocking([&] {
    (void)db::models::mark_nameless_app_usage_synced(*pool, profile_id);
    if (auto n = db::models::mark_orphan_app_usage_synced(*pool, profile_id); !n) {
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
  if (emit_all) emit_all(shell::events::kSyncCompleted, util::format_rfc3339_offset(clock.now_utc()));
  co_await run_blocking([&] {
    for (const auto& r : kResets) {
      auto n = r.run(*pool, profile_id);
      if (!n) {
        log::warn(kLogTarget, fmt::runtime(r.failure), n.error().text());
      } else if (*n > 0) {
        log::info(kLogTarget, "[sync] reset sync_attempts for {} previously-stuck {}", *n, r.what);
      }
    }
  });
}

}  // namespace tembrel::sync
