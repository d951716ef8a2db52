#pragma once
// The reminder to track: once a minute, during the working hours the member chose and while no
// timer runs, tells every window ("reminder-due") when nothing was tracked for a while, at most
// once per cool-down. It shows nothing itself and writes nothing.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/settings_manifest/settings_manifest.hpp"
#include "db/pool.hpp"
#include "db/profile_auth.hpp"
#include "shell/app_handle.hpp"
#include "util/clock.hpp"
#include "util/runtime/task.hpp"

namespace tembrel::util::runtime {
class Timers;
}

namespace tembrel::app::reminder {

inline constexpr std::int64_t REMINDER_INTERVAL_SECS = 60;
inline constexpr std::int64_t REMINDER_COOLDOWN_SECS = 1800;

// What one check sees of the world.
struct ReminderEnv {
  std::function<std::expected<settings_manifest::ClientPrefs, std::string>()> load_prefs;
  std::function<std::shared_ptr<db::Pool>()> pool;  // null while the store is not open yet
  const db::ProfileAuthStore* store = nullptr;
  // The timer's running and on-break flags; both false when there is no timer.
  std::function<std::pair<bool, bool>()> timer_flags;
  std::function<void()> emit_reminder_due;  // failures are the emitter's to drop
  std::shared_ptr<const util::Clock> clock;
};

// The rules of one check, in the order they are tested; `idle_ago_min` is the whole minutes
// since the profile's latest slot ended (none: no slot, or an end that cannot be read).
struct ReminderFacts {
  bool timer_running = false;
  bool on_break = false;
  unsigned weekday = 0;         // local, 0 = Sunday
  unsigned minute_of_day = 0;   // local hour x 60 + minute
  std::optional<std::int64_t> idle_ago_min;
  bool too_soon = false;
};
bool reminder_due(const settings_manifest::ReminderPrefs& prefs, const ReminderFacts& facts);

class ReminderScheduler {
 public:
  enum class Outcome { Nothing, Emitted };
  explicit ReminderScheduler(ReminderEnv env) : env_(std::move(env)) {}
  // One check; an error text for a preference file or profile that cannot be read.
  std::expected<Outcome, std::string> reminder_tick();
  std::optional<util::UtcTime> last_reminder_at() const { return last_reminder_at_; }

 private:
  ReminderEnv env_;
  std::optional<util::UtcTime> last_reminder_at_;
};

// The environment of the running program: the settings file, the store, the timer and the
// windows of `app`.
ReminderEnv program_reminder_env(const shell::AppHandle& app);

// The task: a check every REMINDER_INTERVAL_SECS, the first one an interval after the start;
// checks that fell due while one ran follow at once. Never returns.
util::runtime::Task<void> run_reminder_scheduler(ReminderEnv env, util::runtime::Timers& timers);

}  // namespace tembrel::app::reminder
