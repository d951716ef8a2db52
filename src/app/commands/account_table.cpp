// The account's commands: browser sign-in and its cancel, the sign-up address, logout and the
// member's own record. The sign-in and the record's commands are coroutines on the runtime,
// answered when they end.
#include <exception>
#include <optional>

#include <fmt/format.h>

#include "app/app_services.hpp"
#include "app/commands/dispatcher.hpp"
#include "app/commands/managed.hpp"
#include "app/commands/tables.hpp"
#include "app/log_targets.hpp"
#include "app/session/session.hpp"
#include "app/session/keyring_status.hpp"
#include "app/session/wiring.hpp"
#include "util/log.hpp"
#include "util/result.hpp"
#include "util/runtime/runtime.hpp"

namespace tembrel::app::commands {
namespace {

namespace rt = util::runtime;
using AnswerTask = rt::Task<Answer>;

rt::Task<void> reply_when_done(AnswerTask task, Reply reply) {
  std::optional<Answer> answer;
  try {
    answer.emplace(co_await std::move(task));
  } catch (const std::exception& e) {
    log::error(kCommandBodyTarget, "command body failed: {}", e.what());
    answer.emplace(reject(e.what()));
  } catch (...) {
    log::error(kCommandBodyTarget, "command body failed");
    answer.emplace(reject("command failed"));
  }
  reply(std::move(*answer));
}

AnswerTask null_or_text(rt::Task<std::expected<void, std::string>> task) {
  auto done = co_await std::move(task);
  if (!done) co_return Answer(reject(std::move(done.error())));
  co_return Answer(Json(nullptr));
}

AnswerTask value_or_object(rt::Task<std::expected<nlohmann::ordered_json, nlohmann::ordered_json>> task) {
  auto done = co_await std::move(task);
  if (!done) co_return Answer(std::unexpected(std::move(done.error())));
  co_return Answer(std::move(*done));
}

// What an account body gets: the application handle and the registered account services.
struct AccountCall {
  shell::AppHandle app;
  std::shared_ptr<AccountServices> services;
};

// The account services are the program's wiring, not a parameter of the commands: the commands'
// own states are taken before this.
std::expected<AccountCall, Json> account_call(const CommandCall& c, const CommandEnv& e) {
  auto services = TEMBREL_TRY(state<AccountServices>("wiring").take(c, e));
  if (!e.app || !services->runtime) return reject(fmt::format("{} is not available in this build", c.name));
  return AccountCall{*e.app, std::move(services)};
}

// A body that starts `make(app, wiring)` on the runtime and answers the call when it ends. The
// states the command takes are only required to be there: the wiring reaches them itself.
template <class Make>
auto on_runtime(Make make) {
  return [make](const CommandCall& c, const CommandEnv& e, const auto&...) {
    auto call = account_call(c, e);
    if (!call) return c.reply(std::unexpected(std::move(call.error())));
    rt::spawn_detached(call->services->runtime->executor(),
                       reply_when_done(make(call->app, call->services->wiring), c.reply), c.name);
  };
}

using session::AccountWiring;
using session::keyring_status_json;

}  // namespace

std::vector<Command> account_commands() {
  return {
      command("cmd_sign_in_with_browser", Runs::Async, takes(managed::pool, managed::sign_in), answers("User"),
              on_runtime([](const shell::AppHandle& app, const AccountWiring& w) {
                return value_or_object(session::cmd_sign_in_with_browser(app, w));
              })),
      command("cmd_cancel_browser_sign_in", Runs::Sync, takes(managed::sign_in), answers("null"),
              [](const CommandCall&, const CommandEnv&, std::shared_ptr<auth::BrowserSignInState> sign_in) {
                // Taken out under the lock, fired outside it: the cancel may wake the sign-in at once.
                if (auto cancel = sign_in->take()) {
                  if (*cancel) (*cancel)();
                }
                return Json(nullptr);
              }),
      // The service's sign-up address.
      command("cmd_sign_up_url", Runs::Sync, takes(), answers("string"),
              [](const CommandCall&, const CommandEnv& e) {
                std::string_view base = e.web_base_url;
                // The build setting may or may not end in a slash; the address must carry exactly one.
                while (!base.empty() && base.back() == '/') base.remove_suffix(1);
                return Json(fmt::format("{}/register", base));
              }),
      command("cmd_logout", Runs::Async, takes(managed::timer_state, managed::pool), answers("null"),
              on_runtime([](const shell::AppHandle& app, const AccountWiring& w) {
                return null_or_text(session::cmd_logout(session::account_env(app, w)));
              })),
      command("cmd_get_current_user", Runs::Async, takes(managed::pool), answers("User | null"),
              on_runtime([](const shell::AppHandle& app, const AccountWiring& w) {
                return value_or_object(session::cmd_get_current_user(session::account_env(app, w)));
              })),
      // Where the keyring that holds the member's tokens stands; answered from what the keyring's
      // own thread last learnt, so the main thread never waits for it.
      command("cmd_get_keyring_state", Runs::Sync, takes(), answers("KeyringStatus"),
              [](const CommandCall& c, const CommandEnv& e) -> Answer {
                const auto svc = TEMBREL_TRY(take_services(c, e));
                return keyring_status_json(svc->token_store->keyring_state());
              }),
      // The member asks for the keyring's unlock again; the answer comes as "keyring-state-changed".
      command("cmd_unlock_keyring", Runs::Sync, takes(), answers("null"),
              [](const CommandCall& c, const CommandEnv& e) -> Answer {
                const auto svc = TEMBREL_TRY(take_services(c, e));
                svc->token_store->request_unlock();
                return Json(nullptr);
              }),
      command("cmd_refresh_user", Runs::Async, takes(managed::pool), answers("null"),
              on_runtime([](const shell::AppHandle& app, const AccountWiring& w) {
                return null_or_text(session::cmd_refresh_user(session::account_env(app, w)));
              })),
  };
}

}  // namespace tembrel::app::commands
