#include "app/session/expire.hpp"

#include "network/refresh.hpp"
#include "shell/events.hpp"
#include "util/log.hpp"
#include "util/runtime/runtime.hpp"

namespace tembrel::app::session {

using util::runtime::run_blocking;

util::runtime::Task<void> expire_session(AccountEnv env) {
  if (env.timer) co_await run_blocking([&] { stop_timer_and_wait(*env.timer); });
  std::expected<void, db::Error> off;
  if (env.pool) off = co_await run_blocking([&] { return db::models::deactivate_active_users(*env.pool, *env.store); });
  if (!off) {
    log::error(kSessionLogTarget, "[session] could not clear the expired session: {}", off.error().text());
  } else {
    if (env.save_active_profile) {
      auto saved = co_await run_blocking([&] { return env.save_active_profile(std::nullopt); });
      if (!saved) log::warn(kSessionLogTarget, "[session] could not clear the active profile: {}", saved.error());
    }
    network::forget_network_context(*env.cells.network);
    log::info(kSessionLogTarget, "[session] session expired \u2014 signed out, unsent work kept");
    if (env.signed_in) env.signed_in->set(false);
    if (env.show_start_window) env.show_start_window();
  }
  if (env.emit_all) env.emit_all(shell::events::kSessionExpired, nullptr);
}

}  // namespace tembrel::app::session
