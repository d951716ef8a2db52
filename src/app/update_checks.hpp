#pragma once
// The program's own look for a newer version: once at start, every 30 minutes, and when the
// main window comes to the front at least five minutes after the last look. A version found is
// kept in PendingUpdate and announced with "update-available"; nothing is downloaded here.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "app/state/managed_state.hpp"
#include "shell/app_handle.hpp"
#include "shell/plugins.hpp"
#include "util/runtime/task.hpp"
#include "util/runtime/timers.hpp"

namespace tembrel::util::runtime {
class Runtime;
}

namespace tembrel::app {

inline constexpr std::chrono::seconds kUpdateSchedulePeriod{1800};
inline constexpr std::int64_t kFocusCheckMinGapSecs = 300;

// The window shell's updater, or the text of why there is none.
std::expected<std::shared_ptr<shell::Updater>, std::string> obtain_updater(const shell::AppHandle& app);

// One check; `trigger` ("startup", "scheduled", "focus") only goes into the log lines. Its start
// is the process state's last update check. Blocking.
void run_update_check(const shell::AppHandle& app, state::PendingUpdate& pending, std::string_view trigger);

// The start-up check, then one every 30 minutes; never two at once.
util::runtime::Task<void> run_updater_schedule(shell::AppHandle app, std::shared_ptr<state::PendingUpdate> pending,
                                               util::runtime::Timers& timers);

// Spawns the schedule on the runtime. Returns at once.
void start_updater_schedule(shell::AppHandle app, std::shared_ptr<state::PendingUpdate> pending,
                            util::runtime::Runtime& runtime);

// The check when `main` gains the focus, unless the last one began less than 5 minutes ago. Blocking.
void check_updates_on_focus(const shell::AppHandle& app);

}  // namespace tembrel::app
