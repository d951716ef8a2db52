#pragma once
// The account commands as the application runs them: their environment taken from the
// application handle's managed state and plug-ins.
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/session/session.hpp"
#include "auth/flow.hpp"
#include "platform/folders.hpp"
#include "shell/app_handle.hpp"
#include "util/runtime/task.hpp"
#include "util/runtime/timers.hpp"

namespace tembrel::app::settings_manifest {
struct SettingsWrites;
}

namespace tembrel::app::session {

struct AccountWiring {
  AccountCells cells;                                // the program's, for every env made from here
  std::shared_ptr<settings_manifest::SettingsWrites> settings_writes;  // settings.json's lock
  api::ApiConfig api = api::ApiConfig::built_in();
  std::string web_base_url;                          // the build's web-site address
  std::shared_ptr<const platform::Folders> folders;  // where settings.json lives
  std::shared_ptr<const util::Clock> clock;
  std::shared_ptr<const db::ProfileAuthStore> token_store;
  util::runtime::Timers* timers = nullptr;           // the runtime's timers
  std::function<void(const shell::AppHandle&)> show_start_window;
  decltype(AccountEnv::refresh_projects) refresh_projects;
};

// Managed state: the pool (shared_ptr<db::Pool>), SignedIn, TimerHandle, RuntimeSettings,
// ActiveSettingsOrgId; plug-ins: start at login. Missing pieces are left empty.
AccountEnv account_env(const shell::AppHandle& app, const AccountWiring& wiring);
auth::SignInEnvironment sign_in_env(const shell::AppHandle& app, const AccountWiring& wiring);

// Resolves with the user object, or rejects with {"reason", "message"}.
util::runtime::Task<std::expected<nlohmann::ordered_json, nlohmann::ordered_json>> cmd_sign_in_with_browser(
    shell::AppHandle app, AccountWiring wiring);

}  // namespace tembrel::app::session
