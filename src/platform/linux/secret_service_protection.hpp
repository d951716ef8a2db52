#pragma once
#include <mutex>
#include <optional>
#include <string>

#include "platform/data_protection.hpp"

namespace tembrel::platform {

// The sealing key lives in the user's default Secret Service collection, under the attribute
// purpose=token-key of the schema "io.tembrel.app.TokenKey"; it is made on first use.
class SecretServiceProtection final : public DataProtection {
 public:
  // `attribute_value` names the key; tests use their own so they never touch the program's key.
  explicit SecretServiceProtection(std::string attribute_value = "token-key");
  ~SecretServiceProtection() override;
  std::expected<std::string, std::string> protect(std::string_view secret) override;
  std::expected<std::string, std::string> unprotect(std::string_view protected_text) override;

  // Removes the key from the keyring (tests).
  std::expected<void, std::string> clear_key();

 private:
  std::expected<std::string, std::string> key(bool create);
  std::string attribute_value_;
  std::mutex mu_;
  std::optional<std::string> key_;
};

}  // namespace tembrel::platform
