// Commands the application answers itself: the privacy gate, the readers of small managed
// state, and the ones whose answer is fixed on this platform.
#include "app/app_services.hpp"
#include "app/process_state.hpp"
#include "app/commands/managed.hpp"
#include "app/commands/tables.hpp"
#include "app/privacy.hpp"
#include "app/settings_manifest/settings_manifest.hpp"
#include "util/result.hpp"

namespace tembrel::app::commands {
namespace {

// The system settings pages these open exist on other platforms only; here there is nothing
// to open.
Json nothing_to_open(const CommandCall&, const CommandEnv&) { return Json(nullptr); }

}  // namespace

std::vector<Command> app_commands() {
  return {
      command("cmd_is_privacy_accepted", Runs::Async, takes(), answers("boolean"),
              [](const CommandCall& c, const CommandEnv& e) -> Answer {
                const auto svc = TEMBREL_TRY(take_services(c, e));
                auto accepted = settings_manifest::is_privacy_accepted(*svc->folders);
                if (!accepted) return reject(accepted.error());
                return Json(*accepted);
              }),
      command("cmd_accept_privacy", Runs::Async, takes(), answers("null"),
              [](const CommandCall& c, const CommandEnv& e) -> Answer {
                const auto svc = TEMBREL_TRY(take_services(c, e));
                return null_or_reject(accept_privacy(e.app.get(), *svc->state->settings_writes, *svc->folders, *svc->clock));
              }),
      command("cmd_decline_privacy", Runs::Async, takes(), answers("null"),
              [](const CommandCall&, const CommandEnv& e) {
                decline_privacy(e.exit);
                return Json(nullptr);
              }),
      // Null until the first probe has answered.
      command("cmd_get_online_status", Runs::Async, takes(managed::online_status), answers("boolean | null"),
              [](const CommandCall&, const CommandEnv&, std::shared_ptr<state::OnlineStatusCache> cache) {
                const auto online = cache->get();
                return online ? Json(*online) : Json(nullptr);
              }),
      // The version of an update found and not yet installed.
      command("cmd_get_pending_update", Runs::Async, takes(managed::pending_update), answers("string | null"),
              [](const CommandCall&, const CommandEnv&, std::shared_ptr<state::PendingUpdate> pending) {
                const auto version = pending->get();
                return version ? Json(*version) : Json(nullptr);
              }),
      command("cmd_draws_own_titlebar", Runs::Sync, takes(), answers("boolean"),
              [](const CommandCall&, const CommandEnv&) { return Json(true); }),
      command("cmd_open_accessibility_settings", Runs::Async, takes(), answers("null"), &nothing_to_open),
      command("cmd_open_screen_recording_settings", Runs::Async, takes(), answers("null"), &nothing_to_open),
  };
}

}  // namespace tembrel::app::commands
