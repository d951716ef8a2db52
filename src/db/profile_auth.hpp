#pragma once
// Each profile's tokens live in <data dir>/profiles/<remote_id>/account.json, the token values
// sealed by the per-user data protection.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "db/error.hpp"
#include "db/pool.hpp"
#include "platform/data_protection.hpp"

namespace tembrel::db {

inline constexpr std::string_view kStorageRootNotInitialized = "profile auth storage root is not initialized";

struct ProfileAuthState {
  std::string access_token;
  std::string refresh_token;
  std::optional<std::int64_t> token_expires_at;
  std::optional<std::int64_t> refresh_token_expires_at;
  bool operator==(const ProfileAuthState&) const = default;
};

// Why a token file could not be read; `keyring` is set when a token value was the cause (where
// the keyring stood: locked, no provider, a value that cannot be opened ...).
struct TokenReadError {
  std::string text;
  std::optional<platform::KeyringState> keyring;
};

// Whether `key` is one plain path component (not empty, not dots or blanks only, no slash,
// backslash, colon or control character).
bool is_plain_profile_key(std::string_view key);

// The JSON form of the file (values as given: the caller protects them first).
std::string profile_auth_json(const ProfileAuthState& s);

// One storage root and one protection. The start-up makes the program's one and hands it to
// whatever reads or writes tokens; tests make their own.
class ProfileAuthStore {
 public:
  ProfileAuthStore() = default;
  // First call wins; later calls are ignored.
  void set_storage_root(const std::filesystem::path& root);
  // Without protection, writing fails and protected values cannot be read; plain values still read.
  void set_protection(std::shared_ptr<platform::DataProtection> protection);

  std::expected<std::filesystem::path, std::string> profile_account_path(std::string_view key) const;
  std::expected<std::optional<ProfileAuthState>, TokenReadError> read(std::string_view key) const;
  std::expected<void, std::string> save(std::string_view key, const ProfileAuthState& state) const;
  std::expected<void, std::string> remove(std::string_view key) const;
  // The member starts a sign-in or asks for it: a locked keyring is asked to unlock again.
  void request_unlock() const;
  // Where the keyring of the protection stands (unlocked without a protection: nothing to wait for).
  platform::KeyringState keyring_state() const;

 private:
  std::shared_ptr<platform::DataProtection> protection() const;
  std::once_flag root_once_;
  std::atomic<bool> root_set_{false};
  std::filesystem::path root_;
  mutable std::mutex protection_mu_;
  std::shared_ptr<platform::DataProtection> protection_;
  // Numbers the temporary files of saves (the program has one store, so they are unique in it).
  mutable std::atomic<std::uint64_t> temp_counter_{0};
};

// Writes the token file, then blanks the token columns of the profile's users row.
std::expected<void, Error> store_user_tokens(Pool& pool, std::string_view key, const ProfileAuthState& state,
                                             const ProfileAuthStore& store);

}  // namespace tembrel::db
