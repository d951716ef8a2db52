#include "app/process_state.hpp"

#include "app/commands/update_commands.hpp"
#include "app/session/session.hpp"
#include "app/settings_manifest/settings_manifest.hpp"
#include "app/window_events.hpp"
#include "auth/refresh_guard.hpp"
#include "crash/client.hpp"
#include "db/held_release.hpp"
#include "network/snapshot.hpp"
#include "platform/gui_resources.hpp"

namespace tembrel::app {

ProcessState::ProcessState(std::shared_ptr<crash::Client> crash_reports)
    : crash_reports(std::move(crash_reports)),
      network(std::make_shared<network::NetworkState>()),
      held_releases(std::make_shared<db::HeldReleases>()),
      token_refresh(std::make_shared<auth::TokenRefreshGuard>()),
      settings_writes(std::make_shared<settings_manifest::SettingsWrites>()),
      last_user_refresh(std::make_shared<std::atomic<std::int64_t>>(0)),
      update_install(std::make_unique<commands::UpdateInstallState>()),
      focus_update_check(std::make_unique<FocusUpdateCheck>()),
      gui_handles(&platform::process_gui_resource_counts, [this](std::string text) {
        crash::capture_crash_report_message(this->crash_reports.get(), std::move(text), crash::Level::Warning);
      }) {}

ProcessState::~ProcessState() = default;

session::AccountCells ProcessState::account_cells() const {
  return {token_refresh, network, held_releases, last_user_refresh};
}

}  // namespace tembrel::app
