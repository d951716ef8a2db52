#include "app/recovery.hpp"

#include "app/log_targets.hpp"
#include "db/models/preference.hpp"
#include "db/models/project.hpp"
#include "db/models/time_slot_upkeep.hpp"
#include "db/models/tracking_settings_cache.hpp"
#include "platform/durable_file.hpp"
#include "util/log.hpp"
#include "util/time_text.hpp"
#include "util/uuid.hpp"
#include "util/runtime/notify.hpp"

namespace tembrel::app {
namespace {

std::optional<std::string> valid_or_none(const std::optional<std::string>& org) {
  if (org && util::is_uuid_any_form(*org)) return org;
  return std::nullopt;
}

// A text the store may not give: none for a failed query as for no value.
std::optional<std::string> text_or_none(std::expected<std::optional<std::string>, db::Error> text) {
  return text.value_or(std::nullopt);
}

}  // namespace

StartProject load_last_project(const std::optional<db::models::User>& user, db::Pool& pool) {
  if (!user) return {};
  StartProject out;
  out.last_project_id = text_or_none(db::models::load_preference(pool, user->id, "last_project_id"));
  const auto user_org = valid_or_none(user->org_id);
  if (!out.last_project_id) {
    out.org_id = user_org;
    return out;
  }
  const auto project_org =
      valid_or_none(text_or_none(db::models::active_project_org_id(pool, user->id, *out.last_project_id)));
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
  return db::models::delete_stale_recovered_stubs(pool, profile_id, util::format_rfc3339_secs(clock.now_utc()));
}

void recover_open_slots(db::Pool& pool, util::runtime::Notify& sync_wake, const util::Clock& clock,
                        const CurrentUserLoader& load_user) {
  std::int64_t profile = 0;
  {
    auto user = load_user(pool);
    if (user && *user) profile = (*user)->id;
  }
  const std::string now = util::format_rfc3339_secs(clock.now_utc());

  if (auto closed = db::models::finalize_stale_break_stubs(pool, profile, now); !closed) {
    log::error(kProgramTarget, "[recovery] failed to recover break stubs at startup: {}", closed.error().text());
  } else if (*closed > 0) {
    log::info(kProgramTarget, "[recovery] finalized {} stale break stub(s) at startup", *closed);
    sync_wake.notify_one();
  }

  if (auto released = db::models::release_stale_work_slots(pool, profile); !released) {
    log::error(kProgramTarget, "[recovery] failed to recover stale slots at startup: {}", released.error().text());
  } else if (*released > 0) {
    log::info(kProgramTarget, "[recovery] recovered {} stale stub slots at startup", *released);
  }

  if (auto deleted = delete_stale_recovered_stubs(pool, profile, clock); !deleted) {
    log::warn(kProgramTarget, "[recovery] failed to delete stale zero-duration recovered stubs: {}",
              deleted.error().text());
  } else if (*deleted > 0) {
    log::info(kProgramTarget, "[recovery] deleted {} stale zero-duration recovered stub(s)", *deleted);
  }
}

std::shared_ptr<platform::ReservedFile> open_kept_time_file(const std::filesystem::path& data_dir) {
  auto file = platform::ReservedFile::open(data_dir / timer::KEPT_TIME_FILE_NAME, timer::KEPT_TIME_FILE_BYTES);
  if (!file) {
    log::warn(kProgramTarget, "[recovery] no room for the kept-time file: {}", file.error().text);
    return nullptr;
  }
  (void)platform::make_private_file(data_dir / timer::KEPT_TIME_FILE_NAME);
  return *file;
}

std::vector<timer::KeptStop> recover_last_run(const timer::SlotStore& store, platform::ReservedFile* kept_file,
                                              util::runtime::Notify& sync_wake, const CurrentUserLoader& load_user) {
  if (kept_file) {
    if (auto waiting = timer::recover_kept_time(store, *kept_file); !waiting.empty()) {
      log::warn(kProgramTarget, "[recovery] open slots left as they are while the kept time waits for the store");
      return waiting;
    }
  }
  recover_open_slots(*store.pool, sync_wake, *store.clock, load_user);
  return {};
}

}  // namespace tembrel::app
