#pragma once
#include <mutex>
#include <optional>
#include <string>

#include "platform/data_protection.hpp"

namespace tembrel::platform {

// The sealing key lives in the user's default Secret Service collection, under the attribute
// purpose=token-key of the schema "io.tembrel.app.TokenKey"; it is made on first use.
// A locked collection is unlocked with at most one prompt per run: once the member declined, the
// calls fail at once (no prompt every few seconds from background work) until the member signs in
// again (allow_unlock_prompt) or unlocks the keyring some other way. A key item that is not a key
// (damaged) cannot open anything sealed with it: it is replaced by a fresh key.
class SecretServiceProtection final : public DataProtection {
 public:
  // `attribute_value` names the key; tests use their own so they never touch the program's key.
  explicit SecretServiceProtection(std::string attribute_value = "token-key");
  ~SecretServiceProtection() override;
  std::expected<std::string, std::string> protect(std::string_view secret) override;
  std::expected<std::string, std::string> unprotect(std::string_view protected_text) override;
  void allow_unlock_prompt() override;

  // Removes the key from the keyring (tests).
  std::expected<void, std::string> clear_key();
  // The key item's stored text, and storing any text there (tests).
  std::expected<std::optional<std::string>, std::string> stored_key_text();
  std::expected<void, std::string> store_key_text(const std::string& text);

 private:
  std::expected<std::string, std::string> key(bool create);
  std::expected<void, std::string> ensure_unlocked();
  std::expected<std::string, std::string> make_key();
  std::string attribute_value_;
  std::mutex mu_;
  std::optional<std::string> key_;
  bool unlock_declined_ = false;
};

}  // namespace tembrel::platform
