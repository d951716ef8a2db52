#pragma once
// The member's own check for a newer version (the updates window). It leaves the program's own
// checks alone: no PendingUpdate, no event, no time of the last check.
#include "app/commands/dispatcher.hpp"
#include "shell/app_handle.hpp"

namespace tembrel::app::commands {

// {"currentVersion", "updateAvailable", "newVersion"}, or the updater's error text. Blocking.
Answer cmd_check_for_updates(const shell::AppHandle& app);

}  // namespace tembrel::app::commands
