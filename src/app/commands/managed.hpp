#pragma once
// The managed states the commands take, each under the one field name its rejection text uses.
#include "app/commands/entry.hpp"
#include "app/state/managed_state.hpp"
#include "auth/browser_sign_in_state.hpp"
#include "db/models/runtime_settings.hpp"
#include "db/pool.hpp"
#include "timer/timer_handle.hpp"

namespace tembrel::app::commands::managed {

inline constexpr StateArg<db::Pool> pool{"pool"};
inline constexpr StateArg<timer::TimerHandle> timer_state{"state"};
inline constexpr StateArg<db::models::RuntimeSettings> settings{"settings"};
inline constexpr StateArg<state::ActiveSettingsOrgId> active_settings_org{"activeSettingsOrgId"};
inline constexpr StateArg<state::PendingUpdate> pending_update{"pendingUpdate"};
inline constexpr StateArg<state::OnlineStatusCache> online_status{"cache"};
inline constexpr StateArg<state::TrayState> tray{"trayState"};
inline constexpr StateArg<auth::BrowserSignInState> sign_in{"signIn"};

}  // namespace tembrel::app::commands::managed
