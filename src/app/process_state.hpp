#pragma once
// What lives as long as the program and is shared by parts that do not otherwise know each other:
// the network context, the held-release record, the token refresh guard, the settings lock, the
// crash-report client, and the application's own marks and flags. Made once in run(), registered
// with the application services and put into the start-up context; every task and command gets
// the cells it uses through its inputs. Tests make their own.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/gui_resources.hpp"

namespace tembrel::auth {
struct TokenRefreshGuard;
}
namespace tembrel::crash {
class Client;
}
namespace tembrel::db {
class HeldReleases;
}
namespace tembrel::network {
class NetworkState;
}
namespace tembrel::app::settings_manifest {
struct SettingsWrites;
}
namespace tembrel::app::commands {
struct UpdateInstallState;
}
namespace tembrel::app::session {
struct AccountCells;
}

namespace tembrel::app {

class FocusUpdateCheck;

struct ProcessState {
  // `crash_reports`: the started crash-report client (none: reports go nowhere).
  explicit ProcessState(std::shared_ptr<crash::Client> crash_reports = nullptr);
  ~ProcessState();
  ProcessState(const ProcessState&) = delete;
  ProcessState& operator=(const ProcessState&) = delete;

  std::shared_ptr<crash::Client> crash_reports;
  // The network context the sync engine refreshes and every new WORK slot copies.
  std::shared_ptr<network::NetworkState> network;
  // The day each profile's held slots were last released (sync) and forgotten (settings saves).
  std::shared_ptr<db::HeldReleases> held_releases;
  // Every token refresh's lock and failure record (the account commands, the sync engine).
  std::shared_ptr<auth::TokenRefreshGuard> token_refresh;
  // settings.json's lock and temporary-file count.
  std::shared_ptr<settings_manifest::SettingsWrites> settings_writes;
  // Unix seconds of the last accepted profile refresh the member asked for; 0 means never.
  std::shared_ptr<std::atomic<std::int64_t>> last_user_refresh;
  // Unix seconds at which the latest update check started; 0 before the first.
  std::atomic<std::int64_t> last_update_check{0};
  // The download-and-install command's one-at-a-time flag and its unanswered call.
  std::unique_ptr<commands::UpdateInstallState> update_install;
  // What the main window's focus starts (the update check in the program).
  std::unique_ptr<FocusUpdateCheck> focus_update_check;
  // The interface-object check over the platform's counts, with its high-water mark; its warnings
  // go to `crash_reports`.
  GuiHandleCheck gui_handles;
  // Why this run writes no log file (it logs to standard error only); none while it does. Set by
  // the logging plug-in before anything else runs, read by the error report.
  std::optional<std::string> log_file_missing;

  // The cells the account operations share, as they take them.
  session::AccountCells account_cells() const;
};

}  // namespace tembrel::app
