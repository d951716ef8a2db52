#pragma once
#include <functional>
#include <mutex>
#include <string>

#include "platform/data_protection.hpp"

namespace tembrel::platform {

// Seals with a fixed in-memory key; can be put in any keyring state, as a machine whose keyring is
// locked or missing is.
class FakeDataProtection final : public DataProtection {
 public:
  FakeDataProtection();
  std::expected<std::string, ProtectionError> protect(std::string_view secret) override;
  std::expected<std::string, ProtectionError> unprotect(std::string_view protected_text) override;
  KeyringState keyring_state() const override;
  void request_unlock() override;
  void set_state_listener(std::function<void(KeyringState)> listener) override;

  // Every call fails with this state and text until set_available(); the listener is told.
  void set_state(KeyringState state, std::string reason);
  // The same with no keyring service at all.
  void set_unavailable(std::string reason);
  void set_available();
  int protect_calls() const;
  int unlock_requests() const;

 private:
  mutable std::mutex mu_;
  std::string key_;
  KeyringState state_ = KeyringState::unlocked;
  std::string reason_;
  std::function<void(KeyringState)> listener_;
  int protect_calls_ = 0;
  int unlock_requests_ = 0;
};

}  // namespace tembrel::platform
