// Bodies the application answers itself: the three synchronous commands and the small readers
// of managed state.
#include <fmt/format.h>

#include "app/commands/dispatcher.hpp"
#include "app/state/managed_state.hpp"
#include "auth/browser_sign_in_state.hpp"
#include "util/result.hpp"

namespace tembrel::app::commands {
namespace {

Answer draws_own_titlebar(const CommandCall&, const CommandEnv&) { return Json(true); }

Answer sign_up_url(const CommandCall&, const CommandEnv& env) {
  std::string_view base = env.web_base_url;
  // The build setting may or may not end in a slash; the address must carry exactly one.
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return Json(fmt::format("{}/register", base));
}

Answer cancel_browser_sign_in(const CommandCall& call, const CommandEnv& env) {
  auto sign_in = TEMBREL_TRY(take_state<auth::BrowserSignInState>(call, env, "signIn"));
  // Taken out under the lock, fired outside it: the cancel may wake the sign-in at once.
  if (auto cancel = sign_in->take()) {
    if (*cancel) (*cancel)();
  }
  return Json(nullptr);
}

Answer get_online_status(const CommandCall& call, const CommandEnv& env) {
  auto cache = TEMBREL_TRY(take_state<state::OnlineStatusCache>(call, env, "cache"));
  const auto online = cache->get();
  return online ? Json(*online) : Json(nullptr);
}

Answer get_pending_update(const CommandCall& call, const CommandEnv& env) {
  auto pending = TEMBREL_TRY(take_state<state::PendingUpdate>(call, env, "pendingUpdate"));
  const auto version = pending->get();
  return version ? Json(*version) : Json(nullptr);
}

// The system settings pages these open exist on other platforms only; here there is nothing
// to open.
Answer nothing_to_open(const CommandCall&, const CommandEnv&) { return Json(nullptr); }

}  // namespace

void register_app_commands(CommandTable& table) {
  table.set_body("cmd_draws_own_titlebar", AnswerBody(&draws_own_titlebar));
  table.set_body("cmd_sign_up_url", AnswerBody(&sign_up_url));
  table.set_body("cmd_cancel_browser_sign_in", AnswerBody(&cancel_browser_sign_in));
  table.set_body("cmd_get_online_status", AnswerBody(&get_online_status));
  table.set_body("cmd_get_pending_update", AnswerBody(&get_pending_update));
  table.set_body("cmd_open_accessibility_settings", AnswerBody(&nothing_to_open));
  table.set_body("cmd_open_screen_recording_settings", AnswerBody(&nothing_to_open));
}

}  // namespace tembrel::app::commands
