#pragma once
// The member's own check for a newer version (the updates window). It leaves the program's own
// checks alone: no PendingUpdate, no event, no time of the last check.
#include <atomic>
#include <optional>

#include "app/commands/dispatcher.hpp"
#include "shell/app_handle.hpp"

namespace tembrel::app::commands {

// {"currentVersion", "updateAvailable", "newVersion"}, or the updater's error text. Blocking.
Answer cmd_check_for_updates(const shell::AppHandle& app);

inline constexpr std::string_view kUpdateAlreadyRunning = "an update is already being downloaded";

// What the download-and-install command keeps in the process state between its calls.
struct UpdateInstallState {
  // One download at a time: a second request while one runs is refused rather than fetched twice.
  std::atomic<bool> installing{false};
  // The call of an installed update, kept unanswered while the program starts anew (so that the
  // shell does not answer it for us meanwhile).
  std::optional<Reply> unanswered;
};

// The feed asked once more; a newer release downloaded with "update-progress" per piece,
// verified and installed, and the program started anew (the call then stays unanswered). Null
// when nothing newer is offered; a failure of the download or the installation is also reported
// to the crash-report service. One at a time. Blocking.
void cmd_download_and_install(const shell::AppHandle& app, const Reply& reply);

}  // namespace tembrel::app::commands
