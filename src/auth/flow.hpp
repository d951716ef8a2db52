#pragma once
// The browser sign-in: pending check, loopback listener, proof key, browser, the wait for the
// callback (raced against cancel, the listener failing and the time limit), the code exchange
// and login completion.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/auth/endpoints.hpp"
#include "api/client.hpp"
#include "auth/browser_sign_in_state.hpp"
#include "db/models/user.hpp"
#include "util/runtime/task.hpp"
#include "util/runtime/timers.hpp"

namespace tembrel::auth {

inline constexpr std::chrono::seconds kSignInWait{300};

enum class SignInReason {
  CANCELLED,
  TIMED_OUT,
  DENIED,
  BROWSER_OPEN_FAILED,
  LISTENER_FAILED,
  CODE_REJECTED,
  OFFLINE,
  ALREADY_IN_PROGRESS,
  SESSION_STORE_FAILED,
};

std::string_view sign_in_reason_name(SignInReason reason);

struct SignInError {
  SignInReason reason;
  std::string message;
  // {"reason": ..., "message": ...}
  nlohmann::ordered_json to_json() const;
};

// Build the error and log it ("CANCELLED" at info, the others as warnings).
SignInError new_sign_in_error(SignInReason reason, std::string message);
SignInError refuse_already_in_progress(std::string message);

// What the sign-in needs of the rest of the program; tests give their own.
struct SignInEnvironment {
  api::ApiConfig api;
  std::string web_base_url;
  util::runtime::Timers* timers = nullptr;
  std::shared_ptr<auth::BrowserSignInState> pending;
  // Opens the address with the system's default handler; the error is the opener's text.
  std::function<std::expected<void, std::string>(const std::string& url)> open_url;
  // "browser-sign-in-url" {"url"} to all windows.
  std::function<void(const std::string& url)> emit_sign_in_url;
  // Stores the profile; the error becomes SESSION_STORE_FAILED.
  std::function<util::runtime::Task<std::expected<db::models::User, std::string>>(api::auth::LoginResponse)>
      complete_login;
  // SignedIn true, the start window, "user-updated" to main.
  std::function<void(const db::models::User&)> on_signed_in;
  std::chrono::nanoseconds wait_limit = kSignInWait;
  std::chrono::nanoseconds read_deadline = std::chrono::seconds(5);
};

// Resolves with the stored profile or the refusal. Must run on the program's runtime.
util::runtime::Task<std::expected<db::models::User, SignInError>> sign_in_with_browser(SignInEnvironment env);

}  // namespace tembrel::auth
