#pragma once
// Per-user protection of small secrets (the profile tokens). A protected value is a text that
// only the same user on the same machine can turn back into the secret.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tembrel::platform {

// Every protected value begins with this marker; a value without it is a plain value.
inline constexpr std::string_view kProtectedMarker = "tmbprot1:";

bool is_protected_value(std::string_view text);

class DataProtection {
 public:
  virtual ~DataProtection() = default;
  // The protected text (kProtectedMarker + base64), or why protection is unavailable.
  virtual std::expected<std::string, std::string> protect(std::string_view secret) = 0;
  // The secret, or why the text cannot be unprotected (damaged, foreign key, no keyring).
  virtual std::expected<std::string, std::string> unprotect(std::string_view protected_text) = 0;
  // The member is about to act (a sign-in): a store that asks for an unlock and was refused
  // earlier in this run may ask once more.
  virtual void allow_unlock_prompt() {}
};

// Sealing with a 256-bit key: AES-256-GCM, random 96-bit nonce; the text is the marker followed
// by base64(nonce | ciphertext | tag). Shared by the real and the fake implementation.
std::expected<std::string, std::string> seal_with_key(std::string_view key, std::string_view secret);
std::expected<std::string, std::string> open_with_key(std::string_view key, std::string_view protected_text);

// The real one: a random key kept in the user's Secret Service keyring (created on first use).
// When no Secret Service answers, protect() and unprotect() fail with a clear text; nothing
// falls back to storing the secret in the clear.
std::shared_ptr<DataProtection> make_secret_service_protection();

}  // namespace tembrel::platform
