#pragma once
// What the start-up loads before the actors run: the project and organisation to start with,
// the tracking settings to start with, and the settling of the time slots the last run left open.
// All of these block on the database; the start-up runs them on the blocking pool.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/runtime/cells.hpp"
#include "util/runtime/notify_fwd.hpp"
#include "db/models/tracking_settings.hpp"
#include "db/models/user.hpp"
#include "db/pool.hpp"
#include "platform/reserved_file.hpp"
#include "timer/kept_time.hpp"
#include "util/clock.hpp"

namespace tembrel::app {

struct StartProject {
  std::optional<std::string> last_project_id;
  std::optional<std::string> org_id;
  bool operator==(const StartProject&) const = default;
};

StartProject load_last_project(const std::optional<db::models::User>& user, db::Pool& pool);

db::models::TrackingSettings load_startup_settings(const std::optional<db::models::User>& user,
                                                   const std::optional<std::string>& org_id, db::Pool& pool);

// Deletes the profile's pending, never-saved work rows (zero duration) whose end, or start when
// they have none, lies more than 10 minutes before `now`. The number of rows deleted.
std::expected<std::int64_t, db::Error> delete_stale_recovered_stubs(db::Pool& pool, std::int64_t profile_id,
                                                                   const util::Clock& clock);

using CurrentUserLoader = std::function<std::expected<std::optional<db::models::User>, db::Error>(db::Pool&)>;

// Closes the open break rows at the current time, releases the open work rows for upload and
// removes the stubs that never held time; raises `sync_wake` when break rows were closed.
void recover_open_slots(db::Pool& pool, util::runtime::Notify& sync_wake, const util::Clock& clock,
                        const CurrentUserLoader& load_user);

// The kept-time file of the data folder, its space reserved now, while the disk has room; none
// (and one warning) when it cannot be had: a stop the store refuses then lives in memory only.
std::shared_ptr<platform::ReservedFile> open_kept_time_file(const std::filesystem::path& data_dir);

// What the last run left: first the time it kept in `kept_file` (a stop the store refused), then
// its open slots. While the store still refuses the kept time, the open slots wait with it (a
// release would send its row half-written) and it comes back, for the timer to keep.
std::vector<timer::KeptStop> recover_last_run(const timer::SlotStore& store, platform::ReservedFile* kept_file,
                                              util::runtime::Notify& sync_wake, const CurrentUserLoader& load_user);

}  // namespace tembrel::app
