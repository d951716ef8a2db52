#include "auth/flow.hpp"

#include "auth/loopback.hpp"
#include "auth/pkce.hpp"
#include "util/log.hpp"
#include "util/log_targets.hpp"
#include "util/runtime/notify.hpp"
#include "util/runtime/race.hpp"
#include "util/runtime/runtime.hpp"

namespace tembrel::auth {

using util::runtime::Task;

std::string_view sign_in_reason_name(SignInReason reason) {
  switch (reason) {
    case SignInReason::CANCELLED: return "CANCELLED";
    case SignInReason::TIMED_OUT: return "TIMED_OUT";
    case SignInReason::DENIED: return "DENIED";
    case SignInReason::BROWSER_OPEN_FAILED: return "BROWSER_OPEN_FAILED";
    case SignInReason::LISTENER_FAILED: return "LISTENER_FAILED";
    case SignInReason::CODE_REJECTED: return "CODE_REJECTED";
    case SignInReason::OFFLINE: return "OFFLINE";
    case SignInReason::ALREADY_IN_PROGRESS: return "ALREADY_IN_PROGRESS";
    case SignInReason::SESSION_STORE_FAILED: return "SESSION_STORE_FAILED";
  }
  return "OFFLINE";
}

nlohmann::ordered_json SignInError::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["reason"] = std::string(sign_in_reason_name(reason));
  j["message"] = message;
  return j;
}

namespace {

// The browser's error text is outside input: keep it to one log line.
std::string one_line(std::string s) {
  for (auto& c : s)
    if (c == '\r' || c == '\n') c = ' ';
  return s;
}

}  // namespace

SignInError new_sign_in_error(SignInReason reason, std::string message) {
  if (reason == SignInReason::CANCELLED) {
    log::info(kFlowLogTarget, "[auth] browser sign-in {}", sign_in_reason_name(reason));
  } else {
    log::warn(kFlowLogTarget, "[auth] browser sign-in refused: {} — {}", sign_in_reason_name(reason),
              one_line(message));
  }
  return SignInError{reason, std::move(message)};
}

SignInError refuse_already_in_progress(std::string message) {
  return new_sign_in_error(SignInReason::ALREADY_IN_PROGRESS, std::move(message));
}

namespace {

using Finished = std::variant<CallbackCode, CallbackDenied>;

Task<Finished> take_outcomes(std::shared_ptr<OutcomeChannel> outcomes) {
  for (;;) {
    auto next = co_await outcomes->receive();
    if (!next) {
      // Nobody can send any more; only cancel or the time limit can end the wait now.
      co_await util::runtime::Notify().wait();
      continue;
    }
    if (auto* code = std::get_if<CallbackCode>(&*next)) co_return *code;
    if (auto* denied = std::get_if<CallbackDenied>(&*next)) co_return *denied;
    if (auto* rejected = std::get_if<CallbackRejected>(&*next))
      log::warn(kLoopbackLogTarget, "[auth] loopback: rejected a callback ({}) — still waiting", rejected->reason);
  }
}

struct WaitResult {
  std::optional<std::string> code;
  std::optional<SignInError> error;
};

Task<WaitResult> wait_for_callback(LoopbackListener listener, const SignInEnvironment& env, std::string state,
                                   std::string redirect, std::shared_ptr<util::runtime::Notify> cancel) {
  auto outcomes = util::runtime::make_channel<CallbackOutcome>(kOutcomeChannelCapacity);
  ConnectionSet connections;
  CallbackContext ctx{std::make_shared<const std::string>(std::move(state)),
                      std::make_shared<const std::string>(std::move(redirect)), outcomes, env.timers,
                      env.read_deadline};
  auto won = co_await util::runtime::race(accept_callbacks(listener, ctx, connections.impl()), take_outcomes(outcomes),
                                          cancel->wait(), env.timers->sleep_for(env.wait_limit));
  // Everything of the wait goes before the flow moves on: the connections, the channel, the socket.
  outcomes->close();
  listener.close_now();  // the accept loop has ended with the race
  WaitResult r;
  switch (won.index()) {
    case 0:
      r.error = new_sign_in_error(SignInReason::LISTENER_FAILED, "loopback listener failed: " + std::get<0>(won));
      break;
    case 1:
      if (auto* code = std::get_if<CallbackCode>(&std::get<1>(won))) {
        r.code = code->code;
      } else {
        r.error = new_sign_in_error(SignInReason::DENIED,
                                    "browser denied the sign-in: " + std::get<CallbackDenied>(std::get<1>(won)).error);
      }
      break;
    case 2:
      r.error = new_sign_in_error(SignInReason::CANCELLED, "sign-in cancelled");
      break;
    default:
      r.error = new_sign_in_error(
          SignInReason::TIMED_OUT,
          fmt::format("no callback within {}s",
                      std::chrono::duration_cast<std::chrono::seconds>(env.wait_limit).count()));
      break;
  }
  co_return r;
}

}  // namespace

Task<std::expected<db::models::User, SignInError>> sign_in_with_browser(SignInEnvironment env) {
  // 1. One sign-in at a time: check and store the cancel handle in one step.
  auto cancel = std::make_shared<util::runtime::Notify>();
  // The handle cancels when called, and also when it is dropped without being called.
  struct FireOnDrop {
    std::weak_ptr<util::runtime::Notify> target;
    void fire() const {
      if (auto c = target.lock()) c->notify_one();
    }
    ~FireOnDrop() { fire(); }
  };
  bool stored = env.pending->with([&](std::optional<std::function<void()>>& handle) {
    if (handle) return false;
    auto signal = std::make_shared<FireOnDrop>();
    signal->target = cancel;
    handle = [signal] { signal->fire(); };
    return true;
  });
  if (!stored) co_return std::unexpected(refuse_already_in_progress("a browser sign-in is already waiting"));
  // Every ending from here on clears what step 1 stored.
  struct ClearPending {
    std::shared_ptr<auth::BrowserSignInState> pending;
    ~ClearPending() { pending->take(); }
  } clear{env.pending};

  auto executor = co_await util::runtime::current_executor();
  auto listener = bind_loopback_listener(executor);
  if (!listener) co_return std::unexpected(new_sign_in_error(SignInReason::LISTENER_FAILED, listener.error()));

  const std::string redirect = signed_in_redirect(env.web_base_url);
  const std::string verifier = generate_verifier();
  const std::string state = generate_state();
  const std::string challenge = challenge_for(verifier);
  const std::string address = sign_in_address(env.web_base_url, challenge, state, listener->port());
  log::info(log::kCommandsTarget, "[auth] browser sign-in: listening on 127.0.0.1:{}", listener->port());

  if (auto opened = env.open_url(address); !opened) {
    listener->close_now();
    co_return std::unexpected(new_sign_in_error(SignInReason::BROWSER_OPEN_FAILED, opened.error()));
  }
  if (env.emit_sign_in_url) env.emit_sign_in_url(address);

  auto waited = co_await wait_for_callback(*listener, env, state, redirect, cancel);
  if (waited.error) co_return std::unexpected(std::move(*waited.error));

  log::info(log::kCommandsTarget, "[auth] browser sign-in: code received, exchanging");
  auto exchanged = co_await util::runtime::run_blocking(
      [&] { return api::auth::exchange_desktop_code(env.api, *waited.code, verifier); });
  if (!exchanged) {
    auto reason = exchanged.error().is_transport() ? SignInReason::OFFLINE : SignInReason::CODE_REJECTED;
    co_return std::unexpected(
        new_sign_in_error(reason, "code exchange failed: " + api::fmt_api_error(exchanged.error())));
  }
  log::info(log::kCommandsTarget, "[auth] browser sign-in: session issued for user {}", exchanged->user.id);

  auto user = co_await env.complete_login(std::move(*exchanged));
  if (!user) co_return std::unexpected(new_sign_in_error(SignInReason::SESSION_STORE_FAILED, user.error()));
  if (env.on_signed_in) env.on_signed_in(*user);
  co_return std::move(*user);
}

}  // namespace tembrel::auth
