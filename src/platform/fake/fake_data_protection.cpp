#include "platform/fake/fake_data_protection.hpp"

namespace tembrel::platform {

FakeDataProtection::FakeDataProtection() : key_(32, '\x5a') {}

std::expected<std::string, ProtectionError> FakeDataProtection::protect(std::string_view secret) {
  std::lock_guard lock(mu_);
  ++protect_calls_;
  if (state_ != KeyringState::unlocked) return std::unexpected(ProtectionError{state_, reason_});
  auto sealed = seal_with_key(key_, secret);
  if (!sealed) return std::unexpected(ProtectionError{KeyringState::unreadable, sealed.error()});
  return *sealed;
}

std::expected<std::string, ProtectionError> FakeDataProtection::unprotect(std::string_view text) {
  std::lock_guard lock(mu_);
  if (state_ != KeyringState::unlocked) return std::unexpected(ProtectionError{state_, reason_});
  auto plain = open_with_key(key_, text);
  if (!plain) return std::unexpected(ProtectionError{KeyringState::unreadable, plain.error()});
  return *plain;
}

KeyringState FakeDataProtection::keyring_state() const {
  std::lock_guard lock(mu_);
  return state_;
}

void FakeDataProtection::request_unlock() {
  std::lock_guard lock(mu_);
  ++unlock_requests_;
}

void FakeDataProtection::set_state_listener(std::function<void(KeyringState)> listener) {
  std::lock_guard lock(mu_);
  listener_ = std::move(listener);
}

void FakeDataProtection::set_state(KeyringState state, std::string reason) {
  std::function<void(KeyringState)> tell;
  {
    std::lock_guard lock(mu_);
    state_ = state;
    reason_ = std::move(reason);
    tell = listener_;
  }
  if (tell) tell(state);
}

void FakeDataProtection::set_unavailable(std::string reason) { set_state(KeyringState::no_provider, std::move(reason)); }
void FakeDataProtection::set_available() { set_state(KeyringState::unlocked, {}); }

int FakeDataProtection::protect_calls() const {
  std::lock_guard lock(mu_);
  return protect_calls_;
}

int FakeDataProtection::unlock_requests() const {
  std::lock_guard lock(mu_);
  return unlock_requests_;
}

}  // namespace tembrel::platform
