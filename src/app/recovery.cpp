#include "app/recovery.hpp"

#include "db/models/sync_state.hpp"
#include "db/models/tracking_settings_cache.hpp"
#include "util/log.hpp"
#include "util/time_text.hpp"
#include "util/uuid.hpp"
#include "util/runtime/notify.hpp"

namespace tembrel::app {
namespace {

constexpr std::string_view kRecoveryTarget = "tembrel_lib";

constexpr std::string_view kCloseBreaksSql =
    "UPDATE time_slots\n         SET ended_at = ?,\n             duration_secs = max(0, strftime('%s', ?) - "
    "strftime('%s', started_at)),\n             synced = 0\n         WHERE synced = ?\n           AND profile_id "
    "= ?\n           AND (is_break = 1 OR time_type = 'BREAK')";

constexpr std::string_view kReleaseWorkSql =
    "UPDATE time_slots\n         SET synced = 0\n         WHERE synced = ?\n           AND profile_id = ?\n        "
    "   AND is_break = 0\n           AND time_type != 'BREAK'";

constexpr std::string_view kDeleteStubsSql =
    "DELETE FROM time_slots WHERE profile_id = ? AND duration_secs = 0 AND synced = 0 AND is_break = 0 "
    "AND time_type != 'BREAK' AND datetime(COALESCE(ended_at, started_at)) < datetime(?, '-10 minutes')";

std::optional<std::string> valid_or_none(const std::optional<std::string>& org) {
  if (org && util::is_uuid_any_form(*org)) return org;
  return std::nullopt;
}

std::optional<std::string> text_of(const db::Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  return std::nullopt;
}

}  // namespace

StartProject load_last_project(const std::optional<db::models::User>& user, db::Pool& pool) {
  if (!user) return {};
  StartProject out;
  if (auto row = pool.fetch_optional("SELECT value FROM preferences WHERE user_id = ? AND key = ?",
                                     {user->id, std::string("last_project_id")});
      row && *row && !(*row)->empty()) {
    out.last_project_id = text_of((**row)[0]);
  }
  const auto user_org = valid_or_none(user->org_id);
  if (!out.last_project_id) {
    out.org_id = user_org;
    return out;
  }
  std::optional<std::string> project_org;
  if (auto row = pool.fetch_optional(
          "SELECT org_id FROM projects WHERE user_id = ? AND remote_id = ? AND is_active = 1 LIMIT 1",
          {user->id, *out.last_project_id});
      row && *row && !(*row)->empty()) {
    project_org = valid_or_none(text_of((**row)[0]));
  }
  out.org_id = project_org ? project_org : user_org;
  return out;
}

db::models::TrackingSettings load_startup_settings(const std::optional<db::models::User>& user,
                                                   const std::optional<std::string>& org_id, db::Pool& pool) {
  if (!user || !org_id) return db::models::default_tracking_settings();
  auto cached = db::models::load_cached_tracking_settings(pool, user->id, *org_id);
  if (cached && *cached) return std::move(**cached);
  return db::models::default_tracking_settings();
}

std::expected<std::int64_t, db::Error> delete_stale_recovered_stubs(db::Pool& pool, std::int64_t profile_id,
                                                                   const util::Clock& clock) {
  const std::string now = util::format_rfc3339_secs(clock.now_utc());
  return pool.execute(kDeleteStubsSql, {profile_id, now});
}

void recover_open_slots(db::Pool& pool, util::runtime::Notify& sync_wake, const util::Clock& clock,
                        const CurrentUserLoader& load_user) {
  std::int64_t profile = 0;
  {
    auto user = load_user(pool);
    if (user && *user) profile = (*user)->id;
  }
  const std::string now = util::format_rfc3339_secs(clock.now_utc());

  if (auto closed = pool.execute(kCloseBreaksSql, {now, now, db::models::SYNC_STATE_STUB, profile}); !closed) {
    log::error(kRecoveryTarget, "[recovery] failed to recover break stubs at startup: {}", closed.error().text());
  } else if (*closed > 0) {
    log::info(kRecoveryTarget, "[recovery] finalized {} stale break stub(s) at startup", *closed);
    sync_wake.notify_one();
  }

  if (auto released = pool.execute(kReleaseWorkSql, {db::models::SYNC_STATE_STUB, profile}); !released) {
    log::error(kRecoveryTarget, "[recovery] failed to recover stale slots at startup: {}", released.error().text());
  } else if (*released > 0) {
    log::info(kRecoveryTarget, "[recovery] recovered {} stale stub slots at startup", *released);
  }

  if (auto deleted = delete_stale_recovered_stubs(pool, profile, clock); !deleted) {
    log::warn(kRecoveryTarget, "[recovery] failed to delete stale zero-duration recovered stubs: {}",
              deleted.error().text());
  } else if (*deleted > 0) {
    log::info(kRecoveryTarget, "[recovery] deleted {} stale zero-duration recovered stub(s)", *deleted);
  }
}

}  // namespace tembrel::app
