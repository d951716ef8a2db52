#pragma once
// Local profiles (the users table) and the current user.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "db/error.hpp"
#include "db/pool.hpp"
#include "db/profile_auth.hpp"
#include "platform/folders.hpp"

namespace tembrel::db::models {

struct User {
  std::int64_t id = 0;
  std::string remote_id;
  std::string email;
  std::string name;
  std::optional<std::string> avatar;
  std::string role = "USER";
  std::string access_token;
  std::string refresh_token;
  std::string created_at;
  std::optional<std::string> org_id;
  std::optional<std::string> org_name;
  std::optional<std::int64_t> token_expires_at;
  std::optional<std::int64_t> refresh_token_expires_at;
  std::optional<std::string> member_id;
  std::int64_t is_active = 0;
  std::optional<std::string> last_used_at;
  bool operator==(const User&) const = default;
};

// The name fields of the service's user record that the display name is made from.
struct RemoteUserNames {
  std::optional<std::string> name;
  std::optional<std::string> firstName;
  std::optional<std::string> lastName;
};

// Reads the current row of `row` by column name.
std::expected<User, Error> user_from_row(const Row& row);

// The active profile with its tokens, nothing when signed out.
std::expected<std::optional<User>, Error> load_current_user(Pool& pool, const ProfileAuthStore& store);

// The active profile as the store knows it, whether or not its tokens can be read now: tracking
// and the screens need who is signed in, only the service's calls need the tokens. While the
// keyring holds them back (waiting, locked, dismissed, no provider) the row comes back with empty
// tokens and `keyring` says why; a token that cannot be read at all stays an error.
struct CurrentProfile {
  std::optional<User> user;
  std::optional<platform::KeyringState> keyring;
};
std::expected<CurrentProfile, Error> load_current_profile(Pool& pool, const ProfileAuthStore& store);
// Whether the error is a keyring that holds the tokens back for now (not a damaged value).
bool tokens_held_by_keyring(const Error& error);

std::expected<void, Error> update_user_profile(Pool& pool, const User& user);
std::string remote_user_display_name(const RemoteUserNames& remote);
std::expected<void, Error> deactivate_active_users(Pool& pool, const ProfileAuthStore& store);

// A profile as sign-in stores it: the service's record of the member (its display name made) and
// the organisation chosen.
struct SignedInUser {
  std::string remote_id;
  std::string email;
  std::string name;
  std::optional<std::string> avatar;
  std::string role;
  std::string created_at;
  std::optional<std::string> org_id;
  std::optional<std::string> org_name;
  std::optional<std::string> member_id;
  std::string last_used_at;
};
// In one transaction: every profile inactive, then this one stored (inserted, or its row updated)
// as the active one, with empty tokens in the row (they live in the token file); the stored row.
std::expected<User, Error> store_signed_in_user(Pool& pool, const SignedInUser& user);

}  // namespace tembrel::db::models
