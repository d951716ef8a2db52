#include "app/reminder/scheduler.hpp"

#include <date/date.h>
#include <fmt/format.h>

#include "app/app_services.hpp"
#include "db/models/time_slot.hpp"
#include "db/models/user.hpp"
#include "shell/events.hpp"
#include "timer/timer_handle.hpp"
#include "util/local_time.hpp"
#include "util/log.hpp"
#include "util/runtime/runtime.hpp"
#include "util/runtime/timers.hpp"
#include "util/time_text.hpp"

namespace tembrel::app::reminder {
namespace {

constexpr std::string_view kReminderTarget = "tembrel_lib::reminder::scheduler";

// Whole minutes since the profile's latest slot end, never negative; none for no slot, an end
// that does not read as a time, or a failed query.
std::optional<std::int64_t> idle_minutes(db::Pool& pool, std::int64_t profile_id, util::UtcTime now) {
  auto text = db::models::latest_slot_end(pool, profile_id);
  if (!text || !*text) return std::nullopt;
  auto ended = util::parse_rfc3339(**text);
  if (!ended) return std::nullopt;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now - *ended).count();
  return std::max<std::int64_t>(secs / 60, 0);
}

std::string optional_text(const std::optional<std::int64_t>& v) {
  return v ? fmt::format("Some({})", *v) : std::string("None");
}

}  // namespace

bool reminder_due(const settings_manifest::ReminderPrefs& p, const ReminderFacts& f) {
  if (f.timer_running || f.on_break) return false;
  if (!p.enabled) return false;
  if (f.weekday >= p.days.size() || !p.days[f.weekday]) return false;
  // A window whose start is not before its end (a night window included) never fires.
  if (p.from_minutes >= p.to_minutes) return false;
  if (f.minute_of_day < p.from_minutes || f.minute_of_day >= p.to_minutes) return false;
  if (f.idle_ago_min && *f.idle_ago_min < static_cast<std::int64_t>(p.idle_threshold_minutes)) return false;
  return !f.too_soon;
}

std::expected<ReminderScheduler::Outcome, std::string> ReminderScheduler::reminder_tick() {
  auto prefs = env_.load_prefs();
  if (!prefs) return std::unexpected(std::move(prefs.error()));
  const auto& reminders = prefs->reminders;
  // While reminders are off nothing else is read, the store least of all.
  if (!reminders.enabled) return Outcome::Nothing;
  auto pool = env_.pool ? env_.pool() : nullptr;
  if (!pool) return Outcome::Nothing;
  // A reminder to track needs only who is signed in, not the tokens the keyring may hold back.
  auto profile = db::models::load_current_profile(*pool, *env_.store);
  if (!profile) return std::unexpected(profile.error().text());
  const auto& user = profile->user;
  if (!user) return Outcome::Nothing;

  // The window and the weekday follow the local clock; the durations are measured in UTC.
  const util::UtcTime now = env_.clock->now_utc();
  const auto offset = std::chrono::seconds{util::utc_offset_secs(now, env_.clock->local_zone())};
  const auto local = date::floor<std::chrono::seconds>(now) + offset;
  const auto local_day = date::floor<date::days>(local);
  ReminderFacts facts;
  facts.weekday = date::weekday(local_day).c_encoding();
  facts.minute_of_day = static_cast<unsigned>(
      std::chrono::duration_cast<std::chrono::minutes>(local - local_day).count());
  if (env_.timer_flags) std::tie(facts.timer_running, facts.on_break) = env_.timer_flags();
  facts.idle_ago_min = idle_minutes(*pool, user->id, now);
  // A clock that went back counts as too soon as well.
  facts.too_soon = last_reminder_at_ &&
                   std::chrono::duration_cast<std::chrono::seconds>(now - *last_reminder_at_).count() <
                       REMINDER_COOLDOWN_SECS;
  if (!reminder_due(reminders, facts)) return Outcome::Nothing;

  log::info(kReminderTarget, "[reminder] due \u2014 emitting reminder-due (idle_ago_min={})", optional_text(facts.idle_ago_min));
  if (env_.emit_reminder_due) env_.emit_reminder_due();
  last_reminder_at_ = now;
  return Outcome::Emitted;
}

ReminderEnv program_reminder_env(const shell::AppHandle& app) {
  ReminderEnv env;
  const auto svc = services(app);
  env.load_prefs = [folders = svc->folders] { return settings_manifest::load_client_prefs(*folders); };
  env.pool = [app] { return app.try_state<db::Pool>(); };
  env.timer_flags = [app]() -> std::pair<bool, bool> {
    auto timer = app.try_state<timer::TimerHandle>();
    if (!timer) return {false, false};
    return {timer->running && timer->running->load(), timer->on_break && timer->on_break->load()};
  };
  env.emit_reminder_due = [app] { (void)app.emit(shell::events::kReminderDue, shell::JsonValue(nullptr)); };
  env.clock = svc->clock;
  env.store = svc->token_store.get();
  return env;
}

namespace {

// The loop owns its scheduler from the first moment: a task destroyed before it ever ran still
// releases it with its frame. The argument moves into a local at once, so that only an empty
// pointer is left where g++ 12 may destroy a by-value coroutine argument a second time.
util::runtime::Task<void> reminder_loop(std::unique_ptr<ReminderScheduler> owned, util::runtime::Timers* timers) {
  using namespace std::chrono;
  const std::unique_ptr<ReminderScheduler> scheduler = std::move(owned);
  // The first tick completes at once and is dropped, so the first check comes one period later.
  auto next = timers->clock().now_mono();
  for (;;) {
    next += seconds{REMINDER_INTERVAL_SECS};
    co_await timers->sleep_until(next);
    auto outcome = co_await util::runtime::run_blocking([s = scheduler.get()] { return s->reminder_tick(); });
    if (!outcome) log::debug(kReminderTarget, "[reminder] tick error: {}", outcome.error());
  }
}

}  // namespace

util::runtime::Task<void> run_reminder_scheduler(ReminderEnv env, util::runtime::Timers& timers) {
  return reminder_loop(std::make_unique<ReminderScheduler>(std::move(env)), &timers);
}

void start_reminder_scheduler(const shell::AppHandle& app, util::runtime::Runtime& runtime) {
  util::runtime::spawn_detached(runtime.executor(), run_reminder_scheduler(program_reminder_env(app), runtime.timers()),
                                "run_reminder_scheduler");
}

}  // namespace tembrel::app::reminder
