#pragma once
// Per-user protection of small secrets (the profile tokens). A protected value is a text that
// only the same user on the same machine can turn back into the secret.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tembrel::platform {

// Every protected value begins with this marker; a value without it is a plain value.
inline constexpr std::string_view kProtectedMarker = "tmbprot1:";

bool is_protected_value(std::string_view text);

// Where the keyring that holds the key stands, as callers must tell the cases apart: waiting for
// its first answer (an unlock prompt may be open), still locked when the answer did not come in
// time, the unlock dismissed, no keyring service on the bus, or a value that cannot be read
// (damaged, or sealed with a key that is gone).
enum class KeyringState { unlocked, waiting, locked, dismissed, no_provider, unreadable };

// "unlocked", "waiting", "locked", "dismissed", "no_provider", "unreadable".
std::string_view keyring_state_name(KeyringState state);

struct ProtectionError {
  KeyringState kind = KeyringState::unreadable;
  std::string text;
};

class DataProtection {
 public:
  virtual ~DataProtection() = default;
  // The protected text (kProtectedMarker + base64), or why protection is unavailable. Never
  // waits for a keyring: without the key at hand the error says where the keyring stands.
  virtual std::expected<std::string, ProtectionError> protect(std::string_view secret) = 0;
  // The secret, or why the text cannot be unprotected; never waits, as protect().
  virtual std::expected<std::string, ProtectionError> unprotect(std::string_view protected_text) = 0;
  // Where the keyring stands now.
  virtual KeyringState keyring_state() const { return KeyringState::unlocked; }
  // Asks for the key now, with an unlock prompt when the keyring is locked (the member asked, or
  // a sign-in starts); returns at once, the answer comes through the state listener.
  virtual void request_unlock() {}
  // Told every change of keyring_state(), from whichever thread learnt it.
  virtual void set_state_listener(std::function<void(KeyringState)> listener) { (void)listener; }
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
