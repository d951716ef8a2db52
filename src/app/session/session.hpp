#pragma once
// Signing in and out, and keeping the signed-in profile current: login completion, logout,
// the timer stop of a session end, the profile refresh with its token renewal, the current user.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/auth/endpoints.hpp"
#include "api/client.hpp"
#include "app/state/managed_state.hpp"
#include "db/models/runtime_settings.hpp"
#include "timer/timer_handle.hpp"
#include "db/models/user.hpp"
#include "db/pool.hpp"
#include "db/profile_auth.hpp"
#include "util/clock.hpp"
#include "util/runtime/async_mutex.hpp"
#include "util/runtime/task.hpp"

namespace tembrel::auth {
struct TokenRefreshGuard;
}
namespace tembrel::db {
class HeldReleases;
}
namespace tembrel::network {
class NetworkState;
}

namespace tembrel::app::session {

inline constexpr std::string_view kSessionLogTarget = "tembrel_lib::app::session";
inline constexpr std::chrono::seconds kStopConfirmWait{3};
// How long a sign-out waits for the sync's cycle to send the member's unsent work.
inline constexpr std::chrono::seconds kSignOutUploadWait{5};
inline constexpr std::int64_t kUserRefreshThrottleSecs = 59;

// Queues Stop (waiting for inbox room at most as long as the timer commands do) and waits up
// to 3 seconds for the actor's confirmation of that Stop. Blocking: run it on the blocking pool.
void stop_timer_and_wait(const timer::TimerHandle& handle);

// The profile as the interface sees it: 14 members in order, never a token.
nlohmann::ordered_json serialize_user(const db::models::User& user);

// What the account operations share with the rest of the program for its whole run: the program
// hands over its own (its process state's), a test makes its own. None may be missing.
struct AccountCells {
  // Every token refresh, and the removal of the tokens at sign-out, runs under its lock; a
  // sign-in starts its failure record afresh.
  std::shared_ptr<auth::TokenRefreshGuard> token_refresh;
  // The network context a sign-out forgets.
  std::shared_ptr<network::NetworkState> network;
  // The held-release record a settings-cache save clears when the policy loosens.
  std::shared_ptr<db::HeldReleases> held_releases;
  // Unix seconds of the last accepted cmd_refresh_user; 0 means never.
  std::shared_ptr<std::atomic<std::int64_t>> last_user_refresh;
};

// What these operations use of the rest of the program; the application fills it from its
// managed state and plug-ins, tests with fakes. Taken by value: the operations are coroutines.
struct AccountEnv {
  AccountCells cells;
  api::ApiConfig api;
  std::shared_ptr<db::Pool> pool;
  const db::ProfileAuthStore* store = nullptr;
  std::shared_ptr<const util::Clock> clock;
  std::shared_ptr<state::SignedIn> signed_in;                   // may be null
  std::shared_ptr<timer::TimerHandle> timer;                    // may be null
  std::shared_ptr<db::models::RuntimeSettings> runtime_settings;     // may be null
  std::shared_ptr<state::ActiveSettingsOrgId> active_org;       // may be null
  std::function<void(std::string_view event, const nlohmann::json& payload)> emit_all;
  std::function<void()> show_start_window;
  std::function<std::expected<void, std::string>()> autostart_enable;
  std::function<std::expected<void, std::string>()> autostart_disable;
  std::function<void(bool enabled)> save_autostart_pref;
  std::function<std::expected<void, std::string>(const std::optional<db::models::User>&)> save_active_profile;
  // Project refresh of the desktop commands; absent: nothing to refresh.
  std::function<std::expected<void, std::string>(const std::string& access_token,
                                                 const std::vector<api::auth::RemoteOrganization>& orgs,
                                                 std::int64_t profile_id)>
      refresh_projects;
};

// Whether the env's timer is running; false without a timer.
bool timer_running(const AccountEnv& env);

// The stored profile after a browser sign-in, or the text of what failed.
util::runtime::Task<std::expected<db::models::User, std::string>> complete_login(api::auth::LoginResponse login,
                                                                                 AccountEnv env);

// Signs the member out of this machine; their unsent work stays for their next sign-in. Null on success.
util::runtime::Task<std::expected<void, std::string>> cmd_logout(AccountEnv env);

// Brings the active profile up to date with the service (one token renewal on a 401).
util::runtime::Task<std::expected<void, std::string>> refresh_user_profile(AccountEnv env);
// As refresh_user_profile, at most once per 60 seconds.
util::runtime::Task<std::expected<void, std::string>> cmd_refresh_user(AccountEnv env);

// The active profile as JSON, or null; the refusal is current_user_refusal's.
util::runtime::Task<std::expected<nlohmann::ordered_json, nlohmann::ordered_json>> cmd_get_current_user(AccountEnv env);

}  // namespace tembrel::app::session
